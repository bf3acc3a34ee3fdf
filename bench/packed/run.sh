#!/usr/bin/env bash
# Start-up of a packed hello program against plain perl running the same
# script with what the bootstrap itself loads (Archive::Zip and the zlib
# modules); warm = cache directory filled, cold = empty cache on every run.
# Also the time kyxc takes to pack it. Needs build/kyxc and build/kyxl.
set -euo pipefail
if [ "${1-}" = --help ] || [ "${1-}" = -h ]; then
    sed -n '2,5s/^# \{0,1\}//p' "$0"
    exit 0
fi
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kyx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

cat > "$work/hello.pl" <<'EOS'
use Archive::Zip; use Compress::Zlib; use IO::Compress::Gzip; use IO::Uncompress::Gunzip;
print "hello\n";
EOS
"$BUILD/kyxc" -q -o "$work/hello" "$work/hello.pl"
"$work/hello" >/dev/null    # fills the cache for the warm runs

json=$work/start.json
hyperfine --style basic -N --warmup 3 --runs 30 --export-json "$json" \
    -n perl "perl $work/hello.pl" \
    -n packed-warm "$work/hello" \
    -n packed-cold --prepare "rm -rf $TMPDIR/kyx-$(id -un)" "$work/hello"
hyperfine --style basic --runs 5 --export-json "$work/pack.json" \
    -n kyxc "$BUILD/kyxc -q -o $work/hello2 $work/hello.pl"

bench/tools/hyperfine-ratios.pl --target packed-warm=1.5 --target packed-cold=4 "$json" perl
perl -MJSON::PP -e '
    my ($r) = @{ decode_json(do { local $/; <STDIN> })->{results} };
    printf "kyxc packing hello: %.2f s\n", $r->{mean};
' < "$work/pack.json"
