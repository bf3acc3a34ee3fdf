#!/usr/bin/env bash
# build.sh PERL_TREE: builds the modules the Windows diary needs beyond the
# Windows Perl (tools/windows-perl) into PERL_TREE/site: Perl/Tk and CryptX
# from the upstream releases in the vendor directory (checked against
# sources.sha256), Cpanel::JSON::XS from Debian's source, Date::Manip (pure
# Perl) as Debian installs it. Each XS module is built the way the Windows
# Perl is: the Windows perl.exe and make under wine, the compilers reached
# through the same stub.
#
# The site tree is cached beside the Windows Perl, as windows-modules-KEY,
# KEY the digest of the Windows Perl's own key and every input here; a
# fresh clone with a warm cache only links it into place. The vendor
# directory is $KYX_VENDOR, else ../shared/vendor or ../../shared/vendor
# from the project; its files are kept in the cache once checked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
tree=$(cd "${1:?usage: build.sh PERL_TREE}" && pwd)
win=$(dirname "$tree")
work=$win/modules-work
stage=windows-modules log=$win/modules-build.log start=$(date +%s)
. "$project/tools/windows-perl/common.sh"
cache=$toolchain_cache
src=$cache/src
mkdir -p "$src"

perl_key=$(sed -n 's/^key //p' "$tree/kyx-build.stamp" 2>/dev/null) \
    || true
[ -n "$perl_key" ] || { echo "$stage: $tree is not a built Windows Perl (no key in kyx-build.stamp)" >&2; exit 1; }
tools=$cache/windows-tools-$perl_key
[ -d "$tools" ] || { echo "$stage: the build tools of $tree are not in the cache ($tools); run tools/windows-perl/build.sh" >&2; exit 1; }

# --- Sources, checked ----------------------------------------------------
# The vendor files, checked against our own list of digests and kept in the
# cache; a file already there is checked again before use.
vendor_file() {
    local name=$1 want dir
    want=$(awk -v n="$name" '$2 == n { print $1 }' "$here/sources.sha256")
    [ -n "$want" ] || fail "$name is not in sources.sha256"
    if [ ! -f "$src/$name" ]; then
        for dir in "${KYX_VENDOR:-}" "$project/../shared/vendor" "$project/../../shared/vendor"; do
            [ -n "$dir" ] && [ -f "$dir/$name" ] || continue
            cp "$dir/$name" "$src/$name.tmp" && mv "$src/$name.tmp" "$src/$name"
            break
        done
    fi
    [ -f "$src/$name" ] || fail "$name is neither in the cache nor in a vendor directory (set KYX_VENDOR)"
    [ "$(sha256sum <"$src/$name" | cut -c1-64)" = "$want" ] || { rm -f "$src/$name"; fail "$name does not match its sha256 in sources.sha256"; }
}

# The Debian source of Cpanel::JSON::XS, in the version of the installed
# package (or another of its upstream version).
json_source() {
    local installed want v
    installed=$(dpkg-query -W -f '${source:Version}' libcpanel-json-xs-perl)
    if [ -f "$src/libcpanel-json-xs-perl.selected" ]; then
        read -r want v <"$src/libcpanel-json-xs-perl.selected"
        if [ "$want" = "$installed" ] && [ -d "$src/libcpanel-json-xs-perl-$v" ]; then echo "$v"; return; fi
    fi
    "$project/tools/windows-perl/debian-src.sh" ensure libcpanel-json-xs-perl >>"$log" 2>&1 \
        || fail "no deb-src entry for libcpanel-json-xs-perl"
    for v in $("$project/tools/windows-perl/debian-src.sh" versions libcpanel-json-xs-perl 2>>"$log"); do
        v=${v#*:}
        if "$project/tools/windows-perl/debian-src.sh" fetch libcpanel-json-xs-perl "$v" "$src" >>"$log" 2>&1; then
            echo "$installed $v" >"$src/libcpanel-json-xs-perl.selected"
            echo "$v"; return
        fi
    done
    fail "no source of libcpanel-json-xs-perl could be fetched"
}

: >"$log"
exec 9>"$cache/windows-modules.lock"
flock 9
for f in Tk-804.036.tar.xz Tk-804.036-upstream-gh87.patch CryptX-0.077.tar.xz; do vendor_file "$f"; done
json_version=$(json_source) || exit 1
manip_version=$(dpkg-query -W -f '${Version}' libdate-manip-perl)
key=$({
    echo "perl $perl_key"
    cat "$here/sources.sha256"
    echo "libcpanel-json-xs-perl $json_version $(sha256sum <"$src/libcpanel-json-xs-perl_$json_version.dsc")"
    echo "libdate-manip-perl $manip_version"
    (cd "$project" && find tools/windows-modules -type f ! -name check.pl | LC_ALL=C sort | xargs sha256sum)
} | sha256sum | cut -c1-64)
entry=$cache/windows-modules-$key

if [ -f "$entry/kyx-modules.stamp" ]; then
    place_tree "$entry" "$tree/site" kyx-modules.stamp "$key"
    exit 0
fi

# --- The build -------------------------------------------------------------
say "building Tk, CryptX, Cpanel::JSON::XS and Date::Manip for the Windows Perl (log: $log)"
rm -rf "$work" "$entry.staging"
mkdir -p "$work/src"
# The compiler stub runs tools only for working directories below its own
# parent: the tools, the sources and the Perl tree all live in $work.
cp -a "$tools" "$work/tools"
mkdir -p "$work/tools/spool"
# A copy of the Perl with an empty site tree: what is installed there is
# the result.
cp -a "$tree" "$work/perl"
rm -rf "$work/perl/site"
mkdir -p "$work/perl/site/lib"

export WINEPATH
WINEPATH="$(win_path "$work/tools");$(win_path "$work/perl/bin")"
use_wine_prefix "$win/perl-wineprefix"
# Modules are built against the Perl where its Config says it lies, C:\perl.
c_perl=$WINEPREFIX/drive_c/perl
rm -f "$c_perl"
[ ! -e "$c_perl" ] || fail "$c_perl is in the way"
ln -s "$work/perl" "$c_perl"
trap 'stop_ticker; rm -f "$c_perl"; wineserver -k 2>/dev/null || true' EXIT
perl_exe='C:\perl\bin\perl.exe'
make_exe=$work/tools/make.exe

# build_module NAME DIR: Makefile.PL, make and make install under wine.
build_module() {
    local name=$1 dir=$2
    say "$name: Makefile.PL"
    (cd "$dir" && wine "$perl_exe" Makefile.PL) >>"$log" 2>&1 </dev/null || fail "$name: Makefile.PL failed"
    say "$name: make"
    start_ticker
    wine_make "$dir" "$make_exe" -j2 || fail "$name: make failed"
    stop_ticker
    say "$name: make install"
    wine_make "$dir" "$make_exe" install || fail "$name: make install failed"
}

unpack_vendor() {
    local tarball=$1 dir=$2
    tar -C "$work/src" -xJf "$src/$tarball"
    [ -d "$work/src/$dir" ] || fail "$tarball holds no $dir"
}

unpack_vendor Tk-804.036.tar.xz Tk-804.036
patch -d "$work/src/Tk-804.036" -p1 --quiet <"$src/Tk-804.036-upstream-gh87.patch" >>"$log" 2>&1 \
    || fail "Tk-804.036-upstream-gh87.patch does not apply"
for p in "$here"/patches/tk-*.patch; do
    patch -d "$work/src/Tk-804.036" -p1 --quiet --no-backup-if-mismatch <"$p" >>"$log" 2>&1 \
        || fail "the fix $(basename "$p") does not apply"
done
build_module Tk "$work/src/Tk-804.036"

unpack_vendor CryptX-0.077.tar.xz CryptX-0.077
build_module CryptX "$work/src/CryptX-0.077"

cp -a "$src/libcpanel-json-xs-perl-$json_version" "$work/src/json"
build_module Cpanel::JSON::XS "$work/src/json"

say "Date::Manip $manip_version: its modules as Debian installs them"
dpkg -L libdate-manip-perl | grep -E '^/usr/share/perl5/Date/.*\.pm$' | while IFS= read -r f; do
    rel=${f#/usr/share/perl5/}
    mkdir -p "$work/perl/site/lib/$(dirname "$rel")"
    cp "$f" "$work/perl/site/lib/$rel"
done

say "checking the modules"
(cd /tmp && wine "$perl_exe" - <"$here/check.pl") >>"$log" 2>&1 || fail "the modules do not load (see $log)"

rm -f "$work/perl/site/lib/perllocal.pod"
mv -T "$work/perl/site" "$entry.staging"
{
    echo "key $key"
    echo "Tk 804.036, CryptX 0.077 (vendor), Cpanel::JSON::XS $json_version (Debian source), Date::Manip $manip_version (Debian)"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $(elapsed)"
} >"$entry.staging/kyx-modules.stamp"
cp "$log" "$entry.staging/kyx-modules-build.log"
mv -T "$entry.staging" "$entry"
rm -rf "$work"
say "done: $entry ($(du -sh "$entry" | cut -f1))"
place_tree "$entry" "$tree/site" kyx-modules.stamp "$key"
