#!/usr/bin/env bash
# The zip CPack makes of the Windows build: dazivari-VERSION-win64.zip with
# the exe, README, LICENSE and the manual page as text, each text with CR LF.
set -euo pipefail
cpack=${1:?cpack} build=${2:?build directory} version=${3:?version}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && "$cpack" -G ZIP -B "$work" >/dev/null)
zip="$work/dazivari-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
(cd "$work" && cmake -E tar xf "$zip")
top="$work/dazivari-$version-win64"
status=0
for f in dazivari.exe README.md LICENSE.txt dazivari.txt; do
    [ -s "$top/$f" ] || { echo "missing $f"; status=1; }
done
[ "$(head -c 2 "$top/dazivari.exe")" = MZ ] || { echo "dazivari.exe is no Windows program"; status=1; }
for f in README.md LICENSE.txt dazivari.txt; do
    # Every line ends in CR LF, and the manual page is plain text.
    if grep -qv $'\r$' "$top/$f"; then echo "$f has a line without CR"; status=1; fi
done
grep -q 'dazivari -BUILD' "$top/dazivari.txt" || { echo "dazivari.txt is not the manual page"; status=1; }
if grep -q $'\b' "$top/dazivari.txt"; then echo "dazivari.txt holds overstriking"; status=1; fi
exit $status
