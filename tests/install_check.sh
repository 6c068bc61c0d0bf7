#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what lands there.
set -euo pipefail
cmake=$1
build=$2
source=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected="bin/dazivari
share/bash-completion/completions/dazivari
share/doc/dazivari/README.md.gz
share/doc/dazivari/changelog.Debian.gz
share/doc/dazivari/copyright
share/doc/dazivari/examples/DATA.BIN
share/doc/dazivari/examples/FILES.LST
share/doc/dazivari/examples/HELLO.TXT
share/doc/dazivari/examples/NOTES.TXT
share/doc/dazivari/examples/demo.sh
share/lintian/overrides/dazivari
share/man/man1/dazivari.1.gz"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    exit 1
fi
test -x "$prefix/bin/dazivari" && test -x "$prefix/share/doc/dazivari/examples/demo.sh"
# The gzipped documents are those of the source.
gzip -dc "$prefix/share/man/man1/dazivari.1.gz" | cmp - "$source/doc/dazivari.1"
gzip -dc "$prefix/share/doc/dazivari/README.md.gz" | cmp - "$source/README.md"
# The installed example runs with the tool it is given, and with the one on
# PATH when given none; from a directory that holds no build tree.
cd "$prefix"
share/doc/dazivari/examples/demo.sh "$prefix/bin/dazivari" >/dev/null
PATH="$prefix/bin:$PATH" share/doc/dazivari/examples/demo.sh >/dev/null
