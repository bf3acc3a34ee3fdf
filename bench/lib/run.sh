#!/usr/bin/env bash
# Loading 300 modules out of a 2,000-member archive against loading the
# same modules from a plain directory, all measured in one hyperfine run:
#   plain       perl -I plain/lib main.pl
#   first start the archive as program, private directory removed before
#               each run, so every run unpacks the archive
#   later start the archive as program, unpacked by an earlier start
#   library     "use KYX 'bench.kyx'" in a plain script, delivery files
#               written by an earlier run (no unpacking)
#   zip reader  perl loading Archive::Zip and reading the archive's
#               directory: the floor of any start that opens an archive
# Results go to $BUILD/lib-bench (results.md, results.json, ratios.txt).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${BUILD:-$root/build}/lib-bench
rm -rf "$out"
mkdir -p "$out/tmp"
perl "$root/bench/lib/make_fixture.pl" "$out"

export KYX_TMPDIR="$out/tmp"
unset KYX_TEMP KYX_CLEAN KYX_PROGNAME KYX_DEBUG
lib="$root/lib"
plain="perl -I$out/plain/lib $out/plain/main.pl"
first="env KYX_PROGNAME=$out/bench.kyx perl -I$lib -e 'use KYX'"
later="env KYX_PROGNAME=$out/bench.kyx perl -I$lib -e 'use KYX'"
library="env KYX_PROGNAME=$out/plain/main.pl perl -I$lib -e 'use KYX q($out/bench.kyx); do q($out/plain/main.pl) or die'"
zipfloor="perl -MArchive::Zip -e 'Archive::Zip->new(q($out/bench.kyx)) or die'"

# Warm the later-start and library caches once before measuring.
eval "$later" && eval "$library"
BENCH_VERBOSE=1 eval "$plain"

hyperfine -N --warmup 2 --runs "${RUNS:-15}" \
    --prepare 'true' --prepare "rm -rf $out/tmp/kyx-$(id -un)" --prepare 'true' --prepare 'true' --prepare 'true' \
    -n plain "$plain" -n 'first start' "$first" -n 'later start' "$later" -n library "$library" -n 'zip reader' "$zipfloor" \
    --export-markdown "$out/results.md" --export-json "$out/results.json"

"$root/bench/tools/hyperfine-ratios.pl" "$out/results.json" plain | tee "$out/ratios.txt"
