#!/usr/bin/env bash
# Builds a container from the example files, shows its bytes and its
# listing, breaks it in an empty directory and checks that every file came
# back unchanged.
set -euo pipefail
tool=$(realpath "${1:-build/release/dazivari}")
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
echo "Broken back into HELLO.TXT, NOTES.TXT and DATA.BIN: identical to the originals."
