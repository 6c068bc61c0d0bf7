#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what lands there:
# the program and its documents, no file only a Debian system reads.
set -euo pipefail
cmake=$1
build=$2
source=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected="bin/dazivari
share/bash-completion/completions/dazivari
share/doc/dazivari/README.md
share/doc/dazivari/copyright
share/doc/dazivari/examples/DATA.BIN
share/doc/dazivari/examples/FILES.LST
share/doc/dazivari/examples/HELLO.TXT
share/doc/dazivari/examples/NOTES.TXT
share/doc/dazivari/examples/demo.sh
share/man/man1/dazivari.1.gz"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    exit 1
fi
test -x "$prefix/bin/dazivari" && test -x "$prefix/share/doc/dazivari/examples/demo.sh"
# The documents are those of the source: the manual gzipped, as man reads
# it, the README as it reads. Debian's own files stay in the package.
gzip -dc "$prefix/share/man/man1/dazivari.1.gz" | cmp - "$source/doc/dazivari.1"
cmp "$prefix/share/doc/dazivari/README.md" "$source/README.md"
# The installed example runs with the tool it is given, and with the one on
# PATH when given none; from a directory that holds no build tree.
cd "$prefix"
share/doc/dazivari/examples/demo.sh "$prefix/bin/dazivari" >/dev/null
PATH="$prefix/bin:$PATH" share/doc/dazivari/examples/demo.sh >/dev/null
