#!/usr/bin/env bash
# The layers hold: kesto and the platform interface include only the
# standard library and their own layers; no include runs upward; only the
# backends include system headers. Prints each offending include.
set -u
src=${1:?source directory}
status=0
offend() { echo "$1: $2"; status=1; }
# A system header is a C header (.h) or one in a folder (<sys/...>, <linux/...>).
for f in "$src"/kesto/* "$src"/platform/*.hpp "$src"/platform/*.cpp; do
    while IFS= read -r line; do
        offend "$f" "$line (a system header outside the backends)"
    done < <(grep -E '^#include <([^>]*\.h|[^>]*/[^>]*)>' "$f")
done
for f in "$src"/platform/*.* "$src"/platform/*/*; do
    while IFS= read -r line; do offend "$f" "$line (platform includes a layer above it)"; done \
        < <(grep -E '^#include "(kesto|cli)/' "$f")
done
for f in "$src"/kesto/*; do
    while IFS= read -r line; do offend "$f" "$line (kesto includes the command line or a backend)"; done \
        < <(grep -E '^#include "(cli/|platform/(posix|linux|windows)/)' "$f")
done
exit $status
