#!/bin/sh
# Runs a Windows program under wine64, the address space laid out without
# randomization. Debian's wine64 comes without the preloader that keeps
# wine's fixed addresses free, and the loader's heap, placed at random
# within a gigabyte above it, then lands on the page wine maps for the
# shared user data about one start in several thousand: the program never
# runs, nothing is printed and the status is 1. Where this process may not
# change its own layout, wine starts as it would anyway.
loader=/usr/lib/wine/wine64
if setarch -R true 2>/dev/null; then
    exec setarch -R "$loader" "$@"
fi
exec "$loader" "$@"
