#!/usr/bin/env bash
# The zip CPack makes of the Windows build: dazivari-VERSION-win64.zip holds
# the exe, README.txt, the licence, the manual page as text and the example
# with demo.cmd, and nothing else; every text has CR LF line ends, the
# example files are the source's bytes, and demo.cmd, run by wine's cmd from
# another directory, breaks the example back into files equal to it.
#   zip_check.sh CPACK BUILD VERSION SOURCE [WINE]
set -euo pipefail
cpack=${1:?cpack} build=${2:?build directory} version=${3:?version} source=${4:?source directory}
wine=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && "$cpack" -G ZIP -B "$work" >/dev/null)
zip="$work/dazivari-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
(cd "$work" && cmake -E tar xf "$zip")
top="$work/dazivari-$version-win64"
status=0
texts="README.txt LICENSE.txt dazivari.txt examples/demo.cmd examples/FILES.LST"
members="examples/HELLO.TXT examples/NOTES.TXT examples/DATA.BIN"
expected=$(printf '%s\n' dazivari.exe $texts $members | LC_ALL=C sort)
found=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || { printf 'the zip holds:\n%s\nexpected:\n%s\n' "$found" "$expected"; status=1; }
[ "$(head -c 2 "$top/dazivari.exe")" = MZ ] || { echo "dazivari.exe is no Windows program"; status=1; }
for f in $texts; do
    [ -s "$top/$f" ] || { echo "missing $f"; status=1; continue; }
    # Every line ends in CR LF, the last one too.
    if grep -qv $'\r$' "$top/$f"; then echo "$f has a line without CR"; status=1; fi
    [ "$(tail -c 1 "$top/$f")" = "" ] || { echo "$f does not end its last line"; status=1; }
done
# The members are the demo's bytes, line ends and all, as the manual shows them.
for f in $members; do
    cmp "$source/$f" "$top/$f" || status=1
done
grep -q 'dazivari -BUILD' "$top/dazivari.txt" || { echo "dazivari.txt is not the manual page"; status=1; }
grep -q '^WINDOWS' "$top/dazivari.txt" || { echo "dazivari.txt has no WINDOWS section"; status=1; }
if grep -q $'\b' "$top/dazivari.txt"; then echo "dazivari.txt holds overstriking"; status=1; fi
# The manual as UTF-8 without a mark, keeping each accented letter the page
# writes with groff's escapes (\['E], \(:a); README.txt in ASCII alone.
iconv -f UTF-8 -t UTF-8 "$top/dazivari.txt" >/dev/null || { echo "dazivari.txt is not UTF-8"; status=1; }
[ "$(head -c 3 "$top/dazivari.txt")" != $'\xEF\xBB\xBF' ] || { echo "dazivari.txt begins with a mark"; status=1; }
accent='\\[[(]\[?[`^:~,'"'"'][A-Za-z]'
accents=$({ grep -oE "$accent" "$source/doc/dazivari.1" || true; } | wc -l)
letters=$({ LC_ALL=C grep -oE $'\xC3[\x80-\xBF]' "$top/dazivari.txt" || true; } | wc -l)
[ "$letters" -eq "$accents" ] || { echo "dazivari.txt holds $letters accented letters, the page $accents"; status=1; }
if LC_ALL=C grep -q $'[\x80-\xFF]' "$top/README.txt"; then echo "README.txt holds more than ASCII"; status=1; fi
# Plain text, not the developers' Markdown.
if grep -qE '^(#|```)|\]\(' "$top/README.txt"; then echo "README.txt holds Markdown"; status=1; fi
grep -qF 'dazivari -BREAK ..\GAME.KST' "$top/README.txt" || { echo "README.txt lacks the Windows commands"; status=1; }
[ "$status" -eq 0 ] || exit 1

if [ -z "$wine" ]; then
    echo "no wine: demo.cmd was not run"
    exit 77
fi
# The presets' prefix, never one booted in the user's home.
: "${WINEPREFIX:?the prefix wine runs in}"
export WINEDEBUG=-all
# Run from another directory, as a double click would: the demo finds its
# files and the exe from where it lies. wine's fc says every pair is equal,
# so the files it leaves are compared here.
mkdir "$work/elsewhere"
demo="Z:$(sed 's|/|\\|g' <<<"$top/examples/demo.cmd")"
out=$(cd "$work/elsewhere" && "$wine" cmd /c "$demo" </dev/null 2>"$work/errors") || {
    printf '%s\n' "$out"; cat "$work/errors"; echo "demo.cmd failed"; exit 1; }
grep -q 'identical to the files they came from' <<<"$out" || { printf '%s\n' "$out"; echo "demo.cmd did not finish"; exit 1; }
[ "$(ls "$top/examples/OUT")" = "$(printf '%s\n' DATA.BIN HELLO.TXT NOTES.TXT)" ] || {
    ls -l "$top/examples/OUT"; exit 1; }
for f in HELLO.TXT NOTES.TXT DATA.BIN; do
    cmp "$source/examples/$f" "$top/examples/OUT/$f"
done
[ -z "$(ls -A "$work/elsewhere")" ] || { echo "demo.cmd wrote where it was started"; exit 1; }
