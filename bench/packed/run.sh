#!/usr/bin/env bash
# Start-up of a packed hello program against plain perl running the same
# script with what the bootstrap itself loads (Archive::Zip and the zlib
# modules); warm = cache directory filled, cold = empty cache on every run.
# Also the time kyxc takes to pack it. Needs build/kyxc and build/kyxl.
set -euo pipefail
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

# Wall time, and CPU time (user + system), which a busy machine disturbs less.
perl -MJSON::PP -e '
    my @r = @{ decode_json(do { local $/; <STDIN> })->{results} };
    my %wall = map { $_->{command} => $_->{mean} } @r;
    my %cpu  = map { $_->{command} => $_->{user} + $_->{system} } @r;
    for my $what (["wall", \%wall], ["cpu", \%cpu]) {
        my ($name, $t) = @$what;
        printf "%-4s perl %.1f ms, packed warm %.1f ms (%.2fx, target <= 1.5x), packed cold %.1f ms (%.2fx, target <= 4x)\n",
            $name, 1000 * $t->{perl}, 1000 * $t->{"packed-warm"}, $t->{"packed-warm"} / $t->{perl},
            1000 * $t->{"packed-cold"}, $t->{"packed-cold"} / $t->{perl};
    }
' < "$json"
perl -MJSON::PP -e '
    my ($r) = @{ decode_json(do { local $/; <STDIN> })->{results} };
    printf "kyxc packing hello: %.2f s\n", $r->{mean};
' < "$work/pack.json"
