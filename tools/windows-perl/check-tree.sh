#!/usr/bin/env bash
# check-tree.sh TREE [WORK]: checks a built Windows Perl before it is called
# good: the files an embedder and the packer need are there, no program or
# DLL needs a DLL of the compiler, and perl.exe runs under wine (WINEPREFIX
# set by the caller) with its modules found inside TREE, runs a regular
# expression with a code block and has its error names in Errno. Given the
# build's WORK directory (its tools/ on WINEPATH), a small XS extension is
# also built and installed with it, as every later module will be.
set -euo pipefail
tree=$1 work=${2:-}
status=0
for f in bin/perl.exe bin/perl536.dll lib/CORE/perl.h lib/CORE/config.h lib/CORE/EXTERN.h \
         lib/CORE/libperl536.a lib/Config.pm lib/strict.pm; do
    [ -f "$tree/$f" ] || { echo "check-tree: missing $f"; status=1; }
done
for m in Fcntl POSIX List/Util Digest/SHA Compress/Raw/Zlib Storable Data/Dumper Encode \
         File/Glob IO Socket Cwd Time/HiRes MIME/Base64 Win32; do
    dll="lib/auto/$m/${m##*/}.dll"
    [ -f "$tree/$dll" ] || { echo "check-tree: missing $dll"; status=1; }
done
# Compiler runtime DLLs would have to travel with every program.
while IFS= read -r -d '' f; do
    if x86_64-w64-mingw32-objdump -p "$f" | grep -qiE 'DLL Name: (libgcc|libstdc|libwinpthread)'; then
        echo "check-tree: $f needs a DLL of the compiler"; status=1
    fi
done < <(find "$tree" \( -name '*.dll' -o -name '*.exe' \) -print0)
[ $status -eq 0 ] || exit 1
got=$(cd /tmp && wine "$tree/bin/perl.exe" -MPOSIX -MList::Util=sum -e 'print sum(1..4), " ", $INC{"POSIX.pm"}' | tr -d '\r' | tr '\\' /)
echo "check-tree: perl.exe says: $got"
want="10 Z:$tree/lib/POSIX.pm"
[ "${got,,}" = "${want,,}" ] || { echo "check-tree: expected '$want'"; exit 1; }

# A code block in a pattern touches the interpreter's aligned jmp_buf;
# xsubpp runs such patterns, so every XS build depends on it.
got=$(cd /tmp && wine "$tree/bin/perl.exe" -e 'print "x" =~ /x(?{ 1 })/ ? "matched" : "no match"' 2>&1 | tr -d '\r')
[ "$got" = matched ] || { echo "check-tree: a pattern with a code block fails: $got"; exit 1; }
got=$(cd /tmp && wine "$tree/bin/perl.exe" -e 'use Errno qw(EEXIST ENOENT); print EEXIST > 0 && scalar(keys %!) > 50 ? "ok" : "few"' 2>&1 | tr -d '\r')
[ "$got" = ok ] || { echo "check-tree: Errno lacks error names: $got"; exit 1; }
echo "check-tree: code blocks in patterns and Errno work"
[ -n "$work" ] || exit 0

# Modules are built against the tree where its Config says it lies, C:\perl.
ext=$work/check-ext
c_perl=$WINEPREFIX/drive_c/perl
[ ! -e "$c_perl" ] || { echo "check-tree: $c_perl is in the way"; exit 1; }
ln -s "$tree" "$c_perl"
trap 'rm -f "$c_perl"' EXIT
rm -rf "$ext"; mkdir -p "$ext/src"
cat >"$ext/src/Makefile.PL" <<'PL'
use ExtUtils::MakeMaker;
WriteMakefile(NAME => 'KYXCheck', VERSION => '1.0');
PL
cat >"$ext/src/KYXCheck.pm" <<'PM'
package KYXCheck;
require XSLoader;
XSLoader::load('KYXCheck', '1.0');
1;
PM
cat >"$ext/src/KYXCheck.xs" <<'XS'
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"
MODULE = KYXCheck  PACKAGE = KYXCheck
int
twice(int n)
  CODE:
    RETVAL = 2 * n;
  OUTPUT:
    RETVAL
XS
inst=$(printf 'Z:%s' "${ext//\//\\}")'\inst'
(cd "$ext/src" && wine 'C:\perl\bin\perl.exe' Makefile.PL "INSTALL_BASE=$inst" && wine gmake.exe && wine gmake.exe install) </dev/null \
    || { echo "check-tree: a small XS extension does not build and install"; exit 1; }
got=$(cd /tmp && wine 'C:\perl\bin\perl.exe' "-Mlib=$inst\\lib\\perl5" -MKYXCheck -e 'print KYXCheck::twice(21)' 2>&1 | tr -d '\r')
[ "$got" = 42 ] || { echo "check-tree: the installed extension says '$got', not 42"; exit 1; }
rm -rf "$ext"
echo "check-tree: a small XS extension builds, installs and loads"
