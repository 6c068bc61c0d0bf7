#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what lands there.
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected="bin/dazivari
share/doc/dazivari/README.md
share/doc/dazivari/examples/DATA.BIN
share/doc/dazivari/examples/FILES.LST
share/doc/dazivari/examples/HELLO.TXT
share/doc/dazivari/examples/NOTES.TXT
share/doc/dazivari/examples/demo.sh
share/man/man1/dazivari.1"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    exit 1
fi
test -x "$prefix/bin/dazivari" && test -x "$prefix/share/doc/dazivari/examples/demo.sh"
# The installed example runs with the installed tool.
"$prefix/share/doc/dazivari/examples/demo.sh" "$prefix/bin/dazivari" >/dev/null
