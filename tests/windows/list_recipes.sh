#!/usr/bin/env bash
# The list recipes for Windows in README.txt and the manual page: every line
# of the cmd and the PowerShell recipe stands in both word for word, and the
# cmd one, run by wine's cmd as it is shown, builds a container that holds
# exactly the files of the directory: not a hidden file, nor the directory
# beside them or what that holds. wine runs no PowerShell.
#   list_recipes.sh WINE DAZIVARI.EXE SOURCE
set -euo pipefail
wine=${1:?wine} exe=${2:?dazivari.exe} source=${3:?source directory}
# The presets' prefix, never one booted in the user's home.
: "${WINEPREFIX:?the prefix wine runs in}"
export WINEDEBUG=-all

count_line='dir /b /a-d-h | find /c /v "" > ..\FILES.LST'
names_line='dir /b /a-d-h >> ..\FILES.LST'
build_line='dazivari -BUILD ..\ALL.KST ..\FILES.LST'
powershell_lines=(
    "\$f = @(Get-ChildItem -File -Name |"
    "Where-Object { \$_ -ne 'FILES.LST' -and \$_ -notmatch '\\s' })"
    "@(\$f.Count) + \$f | Set-Content FILES.LST -Encoding oem"
    'dazivari -BUILD ..\ALL.KST FILES.LST')
# README.txt indents its commands; the manual shows them after a prompt.
readme=$(sed 's/^ *//' "$source/doc/windows/README.txt")
manual=$(sed -n '/^\.SH WINDOWS/,/^\.SH /p' "$source/doc/dazivari.1" |
         sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e "s/\\\\(aq/'/g" -e 's/^\(PS \)\{0,1\}C:\\GAME> //' -e 's/^ *//')
failures=0
for line in "$count_line" "$names_line" "$build_line" "${powershell_lines[@]}"; do
    grep -qxF -- "$line" <<<"$readme" || { echo "README.txt lacks: $line"; failures=$((failures + 1)); }
    grep -qxF -- "$line" <<<"$manual" || { echo "doc/dazivari.1 lacks: $line"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ]

windows_path() { printf 'Z:%s' "$(sed 's|/|\\|g' <<<"$1")"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/GAME" "$work/GAME/SUB" "$work/OUT"
printf 'hello\r\n' >"$work/GAME/HELLO.TXT"
printf '\0\1\2' >"$work/GAME/DATA.BIN"
printf 'below\n' >"$work/GAME/SUB/X.TXT"
printf 'hidden\n' >"$work/GAME/.HIDDEN"  # wine shows a name that begins with a dot as hidden
cp "$exe" "$work/dazivari.exe"
# run LINE...: the lines as one cmd script, run in GAME with the exe on PATH.
run() {
    { echo '@echo off'; echo "set PATH=$(windows_path "$work");%PATH%"; printf '%s\n' "$@"; } |
        sed 's/$/\r/' >"$work/recipe.cmd"
    (cd "$work/GAME" && "$wine" cmd /c "$(windows_path "$work/recipe.cmd")" </dev/null 2>>"$work/errors")
}
# What the build said beyond the banner: nothing, where it packed all it was given.
said() { tr -d '\r' <<<"$1" | grep -v -e '^$' -e '^Kesto manager  Version ' || true; }
skip=""
status=0
out=$(run "$count_line" "$names_line" "$build_line") || status=$?
if [ "$(head -n 1 "$work/FILES.LST" | tr -d '\r')" = "FIND: Invalid switch" ]; then
    # wine's find knows no switch: the count is written here, as Windows' find writes it.
    skip="wine's find lacks /c and /v, so its count was written by the check; the dir lines and the build ran under wine's cmd"
    names=$(tail -n +2 "$work/FILES.LST")
    { printf '%s\r\n' "$(grep -c . <<<"$names")"; printf '%s\n' "$names"; } >"$work/FILES.LST"
    rm -f "$work/ALL.KST"
    status=0
    out=$(run "$build_line") || status=$?
fi
[ "$status" -eq 0 ] && [ -z "$(said "$out")" ] || {
    printf '%s\n' "$out"; cat "$work/errors"; echo "the build passed over names, status $status"; exit 1; }
# Exactly the two files, whole: the break gives back those and nothing else.
(cd "$work/OUT" && "$wine" "$(windows_path "$work/dazivari.exe")" -BREAK ..\\ALL.KST </dev/null >/dev/null 2>&1) || {
    echo "the container does not break cleanly"; exit 1; }
[ "$(ls -A "$work/OUT")" = "$(printf '%s\n' DATA.BIN HELLO.TXT)" ] || { ls -lA "$work/OUT"; exit 1; }
for f in HELLO.TXT DATA.BIN; do cmp "$work/GAME/$f" "$work/OUT/$f"; done
[ "$(head -c 11 "$work/ALL.KST" | tail -c 2 | od -An -tu2 | tr -d ' ')" = 2 ] || { echo "ALL.KST counts other than 2 members"; exit 1; }
if [ -n "$skip" ]; then
    echo "skipped in part: $skip"
    exit 77
fi
