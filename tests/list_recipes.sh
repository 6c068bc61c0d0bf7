#!/usr/bin/env bash
# The list recipes of the README and of the manual page, run as they are
# shown: every line below stands in them word for word, and each recipe packs
# the regular files of a directory that holds every kind of thing a recipe
# must leave out, under their own names.
set -euo pipefail
tool=$1
source=$(cd "$(dirname "$0")/.." && pwd)

files_def="files() { find . -maxdepth 1 -type f ! -name FILES.LST ! -name '*[[:space:]]*' -printf '%f\n'; }"
make_list='{ files | wc -l; files; } > FILES.LST'
build_list='dazivari -BUILD ../ALL.KST FILES.LST'
build_pipe='dazivari -BUILD ../ALL.KST <(files | wc -l; files)'
short_def="short() { files | LC_ALL=C awk 'length <= 12'; }"
build_short='dazivari -BUILD ../ALL.KST <(short | wc -l; short)'

# The manual page's examples as a shell reads them: escapes undone, the
# prompt dropped, a continued line joined to the next.
manual=$(sed -n '/^\.SH EXAMPLES/,/^\.SH CAVEATS/p' "$source/doc/dazivari.1" |
         sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/^\$ //' |
         sed -e ':a' -e '/ \\$/{N; s/ \\\n */ /; ba' -e '}')
failures=0
for line in "$files_def" "$make_list" "$build_list" "$build_pipe" "$short_def" "$build_short"; do
    grep -qxF -- "$line" "$source/README.md" || { echo "README.md lacks: $line"; failures=$((failures + 1)); }
done
for line in "$files_def" "$make_list" "$build_list" "$build_pipe"; do
    grep -qxF -- "$line" <<<"$manual" || { echo "doc/dazivari.1 lacks: $line"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ]

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/here" && cd "$work/here"
printf 'hello\n' >HELLO.TXT
printf '\1\2\3' >DATA.BIN
printf 'twelve\n' >THIRTEEN.LST      # 12 bytes: kept by short
printf 'long\n' >THIRTEEN.LONG       # 13 bytes: passed over, or left out by short
printf 'two words\n' >'A B'          # white space: a list cannot carry it
printf '9\nSTALE\n' >FILES.LST       # a stale list: never packed
mkdir SUB
ln -s HELLO.TXT LINK
mkfifo PIPE
dazivari() { "$tool" "$@"; }

# check STATUS SAID RUN: RUN's status and the names it said are passed over
# (one a line, in order), and ../ALL.KST holds HELLO.TXT, DATA.BIN and
# THIRTEEN.LST under those names with their bytes.
check() {
    local status=0 out said
    out=$(eval "$3") || status=$?
    said=$(sed -n 's/: .*//p' <<<"$out")
    [ "$status" -eq "$1" ] || { printf '%s\n' "$out"; echo "'$3': status $status, expected $1"; return 1; }
    [ "$said" = "$2" ] || { printf '%s\n' "$out"; echo "'$3': said '$said', expected '$2'"; return 1; }
    names=$(dazivari -LIST ../ALL.KST | awk '/^Name / { on = 1; next } / entries, / { on = 0 } on { print $1 }' | LC_ALL=C sort)
    [ "$names" = "$(printf '%s\n' DATA.BIN HELLO.TXT THIRTEEN.LST)" ] || { echo "'$3' packed: $names"; return 1; }
    rm -rf ../out && mkdir ../out
    (cd ../out && dazivari -BREAK ../ALL.KST >/dev/null)
    for f in DATA.BIN HELLO.TXT THIRTEEN.LST; do cmp "$f" "../out/$f"; done
    rm ../ALL.KST
}
eval "$files_def"
eval "$make_list"
check 1 THIRTEEN.LONG "$build_list"
check 1 THIRTEEN.LONG "$build_pipe"
eval "$short_def"
check 0 "" "$build_short"
