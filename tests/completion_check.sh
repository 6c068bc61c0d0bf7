#!/usr/bin/env bash
# The bash completion, as bash-completion loads it from an installed tree:
# the option words first, then a container, then (after -BUILD) a list file,
# then nothing. Skipped (status 77) where bash-completion is not installed.
set -eo pipefail   # no -u: bash-completion's helpers use unset variables
cmake=$1
build=$2
helpers=${BASH_COMPLETION_HELPERS:-/usr/share/bash-completion/bash_completion}
if [ ! -r "$helpers" ]; then
    echo "bash-completion's helpers ($helpers) not installed: the completion is not checked"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null

# Found where bash-completion looks for a command's completion, and nowhere else.
export XDG_DATA_DIRS=$work/prefix/share BASH_COMPLETION_USER_DIR=$work/none
# shellcheck disable=SC1090
. "$helpers"
__load_completion dazivari || { echo "no completion for dazivari under $XDG_DATA_DIRS"; exit 1; }
[ "$(complete -p dazivari)" = "complete -F _dazivari dazivari" ] || { complete -p dazivari; exit 1; }

mkdir "$work/files" "$work/files/SUB"
cd "$work/files"
: >A.KST
: >FILES.LST
: >FEW.LST

failures=0
# check LINE EXPECTED: completes LINE at its end; EXPECTED is the sorted replies.
check() {
    local line=$1 expected=$2 got
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _dazivari dazivari "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null || true
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "completing '$line': got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}
check 'dazivari ' '--help --version -BREAK -BUILD -LIST'
check 'dazivari --' '--help --version'
check 'dazivari --v' '--version'
check 'dazivari --help ' ''
check 'dazivari --version ' ''
check 'dazivari -B' '-BREAK -BUILD'
check 'dazivari -L' '-LIST'
check 'dazivari -b' ''
check 'dazivari -BUILD A' 'A.KST'
check 'dazivari -BREAK ' 'A.KST FEW.LST FILES.LST SUB'
check 'dazivari -LIST S' 'SUB'
check 'dazivari -BUILD NEW.KST F' 'FEW.LST FILES.LST'
check 'dazivari -BUILD NEW.KST FI' 'FILES.LST'
check 'dazivari -BREAK A.KST ' ''
check 'dazivari -LIST A.KST ' ''
check 'dazivari -build ' ''
check 'dazivari -BUILD A.KST FILES.LST ' ''
[ "$failures" -eq 0 ]
