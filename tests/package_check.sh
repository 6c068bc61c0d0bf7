#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it as a packager would:
# its files, their owners and modes, its control fields, a stripped and
# hardened binary, documents gzipped with -9n, the copyright file, and that
# the binary in it runs the example in it. lintian, where it is installed,
# must report no error, no spelling hint and, for a hardened build, no
# hardening hint. Skipped (status 77) where cpack or dpkg-deb is missing.
set -euo pipefail
cpack=$1
build=$2
version=$3       # the package's version: upstream, then the Debian revision
maintainer=$4
hardening=${5:-hardened}   # or unhardened, for a sanitizer or unoptimised build
source=$(cd "$(dirname "$0")/.." && pwd)

for tool in "$cpack" dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not found: the Debian package is not checked"
        exit 77
    fi
done

work=$(mktemp -d "$build/package_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack failed"
fi
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

# Every file and directory, its mode and owner.
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/dazivari
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/dazivari
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/dazivari/
-rw-r--r-- root/root ./usr/share/doc/dazivari/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/dazivari/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/dazivari/copyright
drwxr-xr-x root/root ./usr/share/doc/dazivari/examples/
-rw-r--r-- root/root ./usr/share/doc/dazivari/examples/DATA.BIN
-rw-r--r-- root/root ./usr/share/doc/dazivari/examples/FILES.LST
-rw-r--r-- root/root ./usr/share/doc/dazivari/examples/HELLO.TXT
-rw-r--r-- root/root ./usr/share/doc/dazivari/examples/NOTES.TXT
-rwxr-xr-x root/root ./usr/share/doc/dazivari/examples/demo.sh
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/dazivari
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/dazivari.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
if [ "$actual" != "$expected" ]; then
    printf 'in the package:\n%s\nexpected:\n%s\n' "$actual" "$expected"
    fail "unexpected file list"
fi

# Control fields: name, version, maintainer, a synopsis and an extended description.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dazivari ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), expected $maintainer"
description=$(field Description)
synopsis=$(head -n 1 <<<"$description")
[ -n "$synopsis" ] && [ ${#synopsis} -le 80 ] || fail "synopsis empty or over 80 characters: $synopsis"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no extended description"

root=$work/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/dazivari

# The binary is stripped: no symbol table.
binary=$root/usr/bin/dazivari
if command -v readelf >/dev/null; then
    sections=$(readelf -S -W "$binary")
    ! grep -q '\.symtab' <<<"$sections" || fail "usr/bin/dazivari is not stripped"
    # The compilers' notes, which lintian reports as an unneeded section.
    ! grep -q '\.comment' <<<"$sections" || fail "usr/bin/dazivari has a .comment section"
else
    echo "readelf not found: whether the binary is stripped and hardened is not checked"
fi
# Hardened as Debian builds: what lintian's hardening tags look at, where
# lintian is missing too, and the stack canaries, which lintian no longer
# checks. A sanitizer or unoptimised build is not hardened.
if [ "$hardening" != hardened ]; then
    echo "not a hardened build: the binary's hardening is not checked"
elif command -v readelf >/dev/null; then
    # Read whole first: grep -q leaving early would fail the pipe.
    elf=$(readelf -h -l -d --dyn-syms -W "$binary")
    grep -q 'Type: *DYN' <<<"$elf" || fail "usr/bin/dazivari is not position-independent"
    grep -q GNU_RELRO <<<"$elf" || fail "usr/bin/dazivari has no read-only relocations"
    grep -q BIND_NOW <<<"$elf" || fail "usr/bin/dazivari does not bind its symbols at start"
    grep -q '__stack_chk_fail@' <<<"$elf" || fail "usr/bin/dazivari has no stack canaries"
    grep -qE '__[a-z0-9_]+_chk@' <<<"$elf" || fail "usr/bin/dazivari calls no fortified function"
fi

# gzip -9n: maximum compression flag, no file name, no time stamp; the
# contents are the documents of the source (the changelog is configured).
for gz in "$root/usr/share/man/man1/dazivari.1.gz" "$doc/README.md.gz" "$doc/changelog.Debian.gz"; do
    header=$(od -A n -t x1 -N 10 "$gz" | tr -d ' \n')
    # ID 1f8b, method 08, flags 00 (no name), mtime 00000000, extra flags 02 (-9)
    [[ $header == 1f8b08000000000002* ]] || fail "${gz#"$root"} is not gzipped with -9n (header $header)"
done
gzip -dc "$root/usr/share/man/man1/dazivari.1.gz" | cmp -s - "$source/doc/dazivari.1" || fail "manual page differs"
gzip -dc "$doc/README.md.gz" | cmp -s - "$source/README.md" || fail "README differs"
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -qx "dazivari ($version) unstable; urgency=medium" ||
    fail "changelog.Debian does not begin with version $version"
gzip -dc "$doc/changelog.Debian.gz" | grep -qF -- " -- $maintainer  " || fail "changelog.Debian not signed by $maintainer"

# copyright: Debian's machine-readable form, the MIT (Expat) licence of LICENSE.
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable form"
licence=$(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
          "$doc/copyright" | sed 's/^ //; s/^\.$//')
[ "$licence" = "$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")" ] ||
    fail "the licence text in copyright differs from LICENSE"

# The packaged binary runs the packaged example.
"$doc/examples/demo.sh" "$root/usr/bin/dazivari" >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo.sh failed"; }

if command -v lintian >/dev/null; then
    # As root lintian says so on stderr; that is no finding.
    lintian_status=0
    lintian -I --fail-on error "$deb" >"$work/lintian.log" 2>/dev/null || lintian_status=$?
    [ "$lintian_status" -eq 0 ] || { cat "$work/lintian.log"; fail "lintian reports an error"; }
    # Hardened as Debian builds, and the DOS design's spelling overridden:
    # not even an informational hint of either.
    hints=spelling-error-in-binary
    [ "$hardening" != hardened ] || hints="hardening-|$hints"
    if grep -E "$hints" "$work/lintian.log"; then
        fail "lintian reports the hints above"
    fi
else
    echo "lintian not installed: its check is skipped"
fi
