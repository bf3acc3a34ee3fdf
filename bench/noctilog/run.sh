#!/usr/bin/env bash
# Noctilog as one file against the same program run by the installed perl,
# measured in one hyperfine run under a private Xvfb:
#   plain         perl app/script/diary.pl (modules from the system) until its window shows
#   packed warm   build/noctilog with its cache directory already filled
#   packed cold   build/noctilog with an empty cache (everything unpacked)
# then the packed file's size against what it carries, and the time kyxc
# takes to pack it.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${BUILD:-build}/bench-noctilog"
rm -rf "$out"
mkdir -p "$out/home" "$out/tmp"
out=$(cd "$out" && pwd)

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
read -r display <&3
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display" HOME="$out/home" TMPDIR="$out/tmp"
for v in $(env | grep -o '^KYX_[A-Z_0-9]*' || true); do unset "$v"; done

probe=bench/noctilog/start-to-window
# One --prepare for each command: only the cold side empties the cache.
hyperfine --warmup 2 --runs "${RUNS:-10}" --export-markdown "$out/start.md" \
    --prepare true --prepare true --prepare "rm -rf $TMPDIR/kyx-*" \
    -n 'plain perl diary.pl' "$probe perl app/script/diary.pl" \
    -n 'packed, warm cache' "$probe build/noctilog" \
    -n 'packed, cold cache' "$probe build/noctilog"

echo
# The host has the interpreter linked in: it is all the launcher carries.
perl bench/noctilog/sizes.pl build/noctilog build/native/kyx-host | tee "$out/sizes.txt"

echo
hyperfine --runs "${PACK_RUNS:-3}" --export-markdown "$out/pack.md" \
    -n 'kyxc packing Noctilog' \
    "build/kyxc -q -I app/lib -M Date::Manip -M LWP -M URI -M Crypt::Blowfish -o $out/noctilog app/script/diary.pl"
echo "results: $out/start.md $out/sizes.txt $out/pack.md"
