#!/usr/bin/env bash
# build.sh [OUT]: builds a 64-bit Windows Perl from Debian's perl source into
# OUT (default build/windows/perl), with the mingw-w64 cross compiler, by
# running Perl's own win32/GNUmakefile under wine with a Windows GNU make
# built from Debian's make-dfsg source. The compilers stay Linux programs,
# reached through toolstub.c and toolrun.pl.
#
# The result is cached outside the clone, in the toolchain cache
# ($KYX_TOOLCHAIN_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/kyx-toolchain),
# as windows-perl-KEY, KEY the digest of its inputs (the source packages'
# versions and .dsc files, the cross tools' versions, the build recipe and
# patches); the Debian sources are kept there too. A fresh clone with a warm
# cache only copies the tree (hard links) to OUT. The tree is built and
# checked aside and only then renamed into the cache, so an entry there is
# always complete.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
out=${1:-$project/build/windows/perl}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
win=$(dirname "$out")
work=$win/perl-work
stage=windows-perl log=$win/perl-build.log start=$(date +%s)
. "$here/common.sh"
cache=$toolchain_cache
src=$cache/src
cc=$triple-gcc-win32

# The source version chosen for PKG, as "installed chosen" in
# src/PKG.selected, while the installed BIN package stays the same.
selected_version() {
    local pkg=$1 bin=$2 installed want got
    installed=$(dpkg-query -W -f '${source:Version}' "$bin" 2>/dev/null) || return 1
    [ -f "$src/$pkg.selected" ] || return 1
    read -r want got <"$src/$pkg.selected" || return 1
    [ "$want" = "$installed" ] && [ -d "$src/$pkg-$got" ] && [ -f "$src/${pkg}_$got.dsc" ] || return 1
    echo "$got"
}

fetch_source() {
    local pkg=$1 bin=$2 installed v
    installed=$(dpkg-query -W -f '${source:Version}' "$bin")
    "$here/debian-src.sh" ensure "$pkg" >>"$log" 2>&1 || fail "no deb-src entry for $pkg (see $log)"
    for v in $("$here/debian-src.sh" versions "$pkg" "$bin" 2>>"$log"); do
        say "fetching the $pkg $v source"
        if "$here/debian-src.sh" fetch "$pkg" "$v" "$src" >>"$log" 2>&1; then
            echo "$installed ${v#*:}" >"$src/$pkg.selected"
            return 0
        fi
        say "the $pkg $v source could not be fetched; trying the next version"
    done
    fail "no source of $pkg could be fetched"
}

input_key() {
    {
        echo "perl $perl_version $(sha256sum <"$src/perl_$perl_version.dsc")"
        echo "make-dfsg $make_version $(sha256sum <"$src/make-dfsg_$make_version.dsc")"
        dpkg-query -W gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine64
        # What shapes the tree; the checks, the source fetcher and the shared
        # shell helpers (progress, retries, placing) do not.
        (cd "$project" && find tools/windows-perl -type f ! -name check-tree.sh ! -name debian-src.sh \
            ! -name common.sh \
            | LC_ALL=C sort | xargs sha256sum)
    } | sha256sum | cut -c1-64
}

# --- Inputs and the cache check -------------------------------------------
mkdir -p "$src"
# One build at a time per cache: a second waits, then finds the tree made.
exec 9>"$cache/windows-perl.lock"
flock 9
if perl_version=$(selected_version perl perl) && make_version=$(selected_version make-dfsg make); then
    key=$(input_key)
    if [ -f "$cache/windows-perl-$key/kyx-build.stamp" ]; then
        place_tree "$cache/windows-perl-$key" "$out" kyx-build.stamp "$key"
        exit 0
    fi
fi

: >"$log"
say "building the Windows Perl (log: $log)"
perl_version=$(selected_version perl perl) || { fetch_source perl perl; perl_version=$(selected_version perl perl); }
make_version=$(selected_version make-dfsg make) || { fetch_source make-dfsg make; make_version=$(selected_version make-dfsg make); }
key=$(input_key)
entry=$cache/windows-perl-$key

# --- The build tools ----------------------------------------------------
rm -rf "$work" "$entry.staging"
mkdir -p "$work/tools/spool"
say "building GNU make $make_version for Windows"
"$here/build-make.sh" "$src/make-dfsg-$make_version" "$work/tools" "$cc" >>"$log" 2>&1 \
    || fail "the Windows make did not build"
# The extensions' makefiles call it by the name Perl's makefile gives it.
cp "$work/tools/make.exe" "$work/tools/gmake.exe"
say "building the tool stub"
"$cc" -municode -O2 -Wall -static -o "$work/tools/toolstub.exe" "$here/toolstub.c" >>"$log" 2>&1 \
    || fail "the tool stub did not build"
install -m 0755 "$here/toolrun.pl" "$work/tools/toolrun.pl"
# The stub stands in for each tool toolrun.pl runs, with and without the triple.
for t in $(perl "$here/toolrun.pl" --names); do
    cp "$work/tools/toolstub.exe" "$work/tools/$t.exe"
    cp "$work/tools/toolstub.exe" "$work/tools/$triple-$t.exe"
done

say "copying the perl $perl_version source and applying our fixes"
cp -a "$src/perl-$perl_version" "$work/perl"
for p in "$here"/patches/*.patch; do
    patch -d "$work/perl" -p1 --quiet --no-backup-if-mismatch <"$p" >>"$log" 2>&1 \
        || fail "the fix $(basename "$p") does not apply"
done

# --- Wine -----------------------------------------------------------------
export WINEPATH
WINEPATH=$(win_path "$work/tools")
use_wine_prefix "$win/perl-wineprefix"

# --- Perl -----------------------------------------------------------------
# _WIN32_WINNT 0x0502: mingw-w64 otherwise declares the Windows 10 poll()
# and inet_ntop, which clash with IO's and Socket's own. No registry lookups:
# nothing outside the tree changes where modules are found.
run_make() { wine_make "$work/perl/win32" "$work/tools/make.exe" "${make_vars[@]}" "$@"; }
# GCCVERSION: config_sh.PL would read it through a pipe, which wine now
# and then loses.
make_vars=(-j2 CCTYPE=GCC "GCCBIN=$triple-gcc" "GCCVERSION=$("$cc" -dumpversion)" 'CCHOME=Z:\usr'
    BUILDOPTEXTRA=-D_WIN32_WINNT=0x0502 USE_NO_REGISTRY=define 'INST_TOP=C:\perl')
say "building perl (about 15 minutes on two cores)"
start_ticker
run_make all || fail "building perl failed"
stop_ticker

say "installing into the wine prefix's C:\\perl"
rm -rf "$WINEPREFIX/drive_c/perl"
run_make installbare || fail "installing perl failed"
mv "$WINEPREFIX/drive_c/perl" "$entry.staging"

# --- Checks, stamp, and the tree in place -----------------------------------
say "checking the tree"
"$here/check-tree.sh" "$entry.staging" "$work" >>"$log" 2>&1 || fail "the built tree is incomplete or faulty (see $log)"
{
    echo "key $key"
    echo "perl $perl_version (Debian source)"
    echo "make-dfsg $make_version (Debian source)"
    echo "compiler $("$cc" --version | head -n 1)"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $(elapsed)"
} >"$entry.staging/kyx-build.stamp"
cp "$log" "$entry.staging/kyx-build.log"
# The Windows make and the compiler stub, for the modules built on this tree.
rm -rf "$cache/windows-tools-$key" "$work/tools/spool" "$work/tools/make-obj"
cp -a "$work/tools" "$cache/windows-tools-$key"
mv -T "$entry.staging" "$entry"
rm -rf "$work"
say "done: $entry ($(du -sh "$entry" | cut -f1))"
place_tree "$entry" "$out" kyx-build.stamp "$key"
