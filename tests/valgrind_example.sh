#!/usr/bin/env bash
# A BUILD and a BREAK of the README's example under valgrind: no leak, no
# invalid access, and the files come back unchanged.
set -euo pipefail
tool=$1
valgrind=$2
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
cp "$examples"/HELLO.TXT "$examples"/NOTES.TXT "$examples"/DATA.BIN "$examples"/FILES.LST "$work/in/"

check() {
    "$valgrind" -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
        --errors-for-leak-kinds=definite,indirect,possible "$tool" "$@" >/dev/null
}
(cd "$work/in" && check -BUILD DEMO.KST FILES.LST)
(cd "$work/out" && check -BREAK ../in/DEMO.KST)
for f in HELLO.TXT NOTES.TXT DATA.BIN; do cmp "$examples/$f" "$work/out/$f"; done
