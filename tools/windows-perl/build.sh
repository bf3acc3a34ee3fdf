#!/usr/bin/env bash
# build.sh [OUT]: builds a 64-bit Windows Perl from Debian's perl source into
# OUT (default build/windows/perl), with the mingw-w64 cross compiler, by
# running Perl's own win32/GNUmakefile under wine with a Windows GNU make
# built from Debian's make-dfsg source. The compilers stay Linux programs,
# reached through toolstub.c and toolrun.pl.
#
# The result is keyed by the digest of its inputs (the source packages'
# versions and .dsc files, the cross tools' versions, these scripts and
# patches), kept in OUT/kyx-build.stamp: with nothing changed, nothing is
# done. The tree is built and checked aside and only then renamed to OUT,
# so an OUT with a stamp is always complete.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
out=${1:-$project/build/windows/perl}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
win=$(dirname "$out")
src=$win/src
work=$win/perl-work
log=$win/perl-build.log
stamp=$out/kyx-build.stamp
triple=x86_64-w64-mingw32
cc=$triple-gcc-win32
start=$(date +%s)

elapsed() { local s=$(( $(date +%s) - start )); printf '%02d:%02d' $((s / 60)) $((s % 60)); }
say() { printf 'windows-perl: [%s] %s\n' "$(elapsed)" "$*"; }
fail() {
    if [ -s "$log" ]; then
        echo "--- the last lines of $log:" >&2
        tail -n 40 "$log" >&2
    fi
    echo "windows-perl: FAILED after $(elapsed): $*" >&2
    exit 1
}
win_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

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
        (cd "$project" && find tools/windows-perl mk/windows-perl.mk -type f | LC_ALL=C sort | xargs sha256sum)
    } | sha256sum | cut -c1-64
}

# Runs the Windows make under wine in the Perl source's win32 directory.
# Two faults of wine come and go: a process start fails (error 1359), or
# the output of a compiler call read through a pipe is lost (Errno_pm.PL
# then finds no error definitions). make then simply runs again and carries
# on where it stopped; a build has met three such faults in ten minutes.
run_make() {
    local try mark
    for try in $(seq 10); do
        mark=$(($(wc -l <"$log") + 1))
        if (cd "$work/perl/win32" && wine "$work/tools/make.exe" "${make_vars[@]}" "$@") >>"$log" 2>&1 </dev/null; then
            return 0
        fi
        tail -n +"$mark" "$log" | grep -qE 'e=1359|error 1359|No error definitions found' || return 1
        say "a passing wine fault (error 1359 or lost compiler output); running make again"
    done
    return 1
}

# A line every minute while make runs: the compiler calls so far and the
# extension being built.
ticker() {
    while sleep 60; do
        local calls ext
        calls=$(grep -ac "^$triple-gcc " "$log" || true)
        ext=$(grep -aoE 'Making [A-Za-z0-9:_-]+|Generating [A-Za-z0-9:_.-]+' "$log" | tail -n 1 || true)
        say "still building: $calls compiler calls${ext:+, $ext}"
    done
}

# --- Inputs and the cache check -------------------------------------------
if perl_version=$(selected_version perl perl) && make_version=$(selected_version make-dfsg make); then
    key=$(input_key)
    if [ -f "$stamp" ] && [ "$(sed -n 's/^key //p' "$stamp")" = "$key" ]; then
        echo "windows-perl: up to date ($out, perl $perl_version)"
        exit 0
    fi
fi

mkdir -p "$src"
: >"$log"
say "building the Windows Perl into $out (log: $log)"
perl_version=$(selected_version perl perl) || { fetch_source perl perl; perl_version=$(selected_version perl perl); }
make_version=$(selected_version make-dfsg make) || { fetch_source make-dfsg make; make_version=$(selected_version make-dfsg make); }
key=$(input_key)

# --- The build tools ----------------------------------------------------
rm -rf "$work" "$out.staging"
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
# A private prefix; wine places its server's socket by TMPDIR.
export WINEPREFIX="$win/perl-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH
WINEPATH=$(win_path "$work/tools")
unset TMPDIR DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the wine prefix"
    wineboot -i >>"$log" 2>&1 || fail "wineboot could not make $WINEPREFIX"
fi
wineserver -p 2>/dev/null || true
ticker_pid=""
cleanup() {
    [ -z "$ticker_pid" ] || kill "$ticker_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# --- Perl -----------------------------------------------------------------
# _WIN32_WINNT 0x0502: mingw-w64 otherwise declares the Windows 10 poll()
# and inet_ntop, which clash with IO's and Socket's own. No registry lookups:
# nothing outside the tree changes where modules are found.
make_vars=(-j2 CCTYPE=GCC "GCCBIN=$triple-gcc" 'CCHOME=Z:\usr'
    BUILDOPTEXTRA=-D_WIN32_WINNT=0x0502 USE_NO_REGISTRY=define 'INST_TOP=C:\perl')
say "building perl (about 15 minutes on two cores)"
ticker & ticker_pid=$!
run_make all || fail "building perl failed"
kill "$ticker_pid" 2>/dev/null || true; ticker_pid=""

say "installing into the wine prefix's C:\\perl"
rm -rf "$WINEPREFIX/drive_c/perl"
run_make installbare || fail "installing perl failed"
mv "$WINEPREFIX/drive_c/perl" "$out.staging"

# --- Checks, stamp, and the tree in place -----------------------------------
say "checking the tree"
"$here/check-tree.sh" "$out.staging" >>"$log" 2>&1 || fail "the built tree is incomplete (see $log)"
{
    echo "key $key"
    echo "perl $perl_version (Debian source)"
    echo "make-dfsg $make_version (Debian source)"
    echo "compiler $("$cc" --version | head -n 1)"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $(elapsed)"
} >"$out.staging/kyx-build.stamp"
if [ -e "$out" ]; then
    mv -T "$out" "$out.old"
fi
mv -T "$out.staging" "$out"
rm -rf "$out.old" "$work"
say "done: $out ($(du -sh "$out" | cut -f1))"
