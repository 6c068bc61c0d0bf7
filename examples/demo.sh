#!/usr/bin/env bash
# Builds a container from the example files, shows its bytes and its
# listing, breaks it in an empty directory and checks that every file came
# back unchanged. The tool is the one named as the argument, else the
# dazivari on PATH.
set -euo pipefail
if [ $# -gt 0 ]; then
    case $1 in
        */*) tool=$1 ;;
        *) tool=$(command -v -- "$1") || { echo "demo.sh: $1 not found on PATH" >&2; exit 2; } ;;
    esac
else
    tool=$(command -v dazivari) || { echo "demo.sh: no dazivari on PATH; name the tool: demo.sh path/to/dazivari" >&2; exit 2; }
fi
tool=$(realpath -- "$tool")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/in" "$work/out"
cp "$here"/HELLO.TXT "$here"/NOTES.TXT "$here"/DATA.BIN "$here"/FILES.LST "$work/in/"

(cd "$work/in" && "$tool" -BUILD DEMO.KST FILES.LST)
echo "DEMO.KST, $(stat -c %s "$work/in/DEMO.KST") bytes:"
od -A d -t x1z -v "$work/in/DEMO.KST"
"$tool" -LIST "$work/in/DEMO.KST"

cp "$work/in/DEMO.KST" "$work/out/"
(cd "$work/out" && "$tool" -BREAK DEMO.KST)
for f in HELLO.TXT NOTES.TXT DATA.BIN; do
    cmp "$here/$f" "$work/out/$f"
done
echo "Broken back into HELLO.TXT, NOTES.TXT and DATA.BIN: identical to the files they came from."
