#!/usr/bin/env bash
# check-tree.sh TREE: checks a built Windows Perl before it is called good:
# the files an embedder and the packer need are there, no program or DLL
# needs a DLL of the compiler, and perl.exe runs under wine (WINEPREFIX set
# by the caller) with its modules found inside TREE.
set -euo pipefail
tree=$1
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
