#!/usr/bin/env bash
# build-make.sh SRC OUT CC: cross-builds GNU make for Windows from Debian's
# make-dfsg source SRC into OUT/make.exe, compiling the files that the
# source's own build_w32.bat names (without Guile), with the cross compiler CC.
set -euo pipefail
src=$(cd "$1" && pwd) out=$2 cc=$3
obj="$out/make-obj"
rm -rf "$obj"; mkdir -p "$obj/src" "$obj/lib"
cp "$src/src/config.h.W32" "$obj/src/config.h"
cp "$src/lib/glob.in.h" "$obj/lib/glob.h"
cp "$src/lib/fnmatch.in.h" "$obj/lib/fnmatch.h"
mapfile -t units < <(sed -n 's/^call :Compile \([^ \r]*\).*/\1/p' "$src/build_w32.bat" | tr '\\' '/')
[ ${#units[@]} -gt 20 ] || { echo "build-make: cannot read the file list of build_w32.bat" >&2; exit 1; }
objs=()
cd "$src"
for unit in "${units[@]}"; do
    mkdir -p "$obj/$(dirname "$unit")"
    "$cc" -mthreads -O2 -std=gnu99 -w -I"$obj/src" -Isrc -I"$obj/lib" -Ilib -Isrc/w32/include \
        -DWINDOWS32 -DHAVE_CONFIG_H -c "$unit.c" -o "$obj/$unit.o"
    objs+=("$obj/$unit.o")
done
"$cc" -mthreads -O2 -static -o "$out/make.exe.tmp" "${objs[@]}" -ladvapi32 -luser32
mv "$out/make.exe.tmp" "$out/make.exe"
rm -rf "$obj"
