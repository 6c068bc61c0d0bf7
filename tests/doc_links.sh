#!/usr/bin/env bash
# Every relative link of the README and of doc/*.md leads to a file of the
# source, and every #anchor to a heading of its page, named as GitHub names
# headings (lower case, punctuation dropped, spaces as hyphens). Code blocks
# are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

outside_code() { awk '/^```/ { code = !code; next } !code' "$1"; }
anchors() {
    outside_code "$1" | awk '/^#+ / { sub(/^#+ +/, ""); s = tolower($0); gsub(/[^a-z0-9_ -]/, "", s); gsub(/ /, "-", s); print s }'
}

failures=0
for page in README.md doc/*.md; do
    links=$(outside_code "$page" | grep -o '](\([^)[:space:]]*\))' | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' || true)
    while IFS= read -r link; do
        [ -n "$link" ] || continue
        path=${link%%#*}
        anchor=
        [[ $link != *'#'* ]] || anchor=${link#*#}
        target=$page
        [ -z "$path" ] || target=$(dirname "$page")/$path
        if [ ! -e "$target" ]; then
            echo "$page: $link: no such file"
            failures=$((failures + 1))
        elif [ -n "$anchor" ] && ! anchors "$target" | grep -xF -- "$anchor" >/dev/null; then
            echo "$page: $link: no such heading"
            failures=$((failures + 1))
        fi
    done <<<"$links"
done
[ "$failures" -eq 0 ]
