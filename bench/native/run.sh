#!/usr/bin/env bash
# Benchmarks of the native stages, each side measured in the same hyperfine run:
#  1. start-to-script of the launcher in cache mode with a trailer (cache
#     directory already filled) against `perl -e 1`; target: at most 2x;
#  2. the launcher's SHA-1 file digest against sha1sum on a 100 MB file;
#     target: at least 0.8x sha1sum's throughput;
#  3. with KYX_BENCH_BASELINE=REV (a git revision), the same warm start of
#     the launcher built from REV, in the same run as today's and perl's:
#     the launcher's share before and after.
# Usage: [KYX_BENCH_BASELINE=REV] bench/native/run.sh [NATIVE_BUILD_DIR]
#        (default build/native)
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
build=${1:-build/native}
cmake --build "$build" --target test-launcher kyx-digest -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work" KYX_TMPDIR="$work"

# A launcher with a trailer naming its cache, and a script that does nothing.
cp "$build/test-launcher" "$work/app"
perl -e 'print pack("a41", "bench-cache"), "CACHE", pack("N", 46), "\nKYX.pm\n"' >>"$work/app"
echo '1;' >"$work/empty.pl"
"$work/app" "$work/empty.pl"  # fills the cache directory

echo "== start-to-script: launcher (cache mode, trailer) vs perl -e 1"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/start.json" \
    "$work/app $work/empty.pl" "perl -e 1"

echo "== digest of a 100 MB file: kyx-digest vs sha1sum"
head -c 100000000 /dev/urandom >"$work/data"
[ "$("$build/kyx-digest" "$work/data" | cut -c1-40)" = "$(sha1sum "$work/data" | cut -c1-40)" ] || {
    echo "digest mismatch" >&2
    exit 1
}
hyperfine -N --warmup 2 --runs 15 --export-json "$work/digest.json" \
    "$build/kyx-digest $work/data" "sha1sum $work/data"

if [ -n "${KYX_BENCH_BASELINE:-}" ]; then
    echo "== warm start: launcher of $KYX_BENCH_BASELINE vs today's vs perl -e 1 (building the baseline...)"
    mkdir "$work/base"
    git archive "$KYX_BENCH_BASELINE" native tests/native/run-file.pl bootstrap | tar -x -C "$work/base"
    cmake -S "$work/base/native" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release \
        -DKYX_BOOTSTRAP="$work/base/bootstrap/kyx.pl" \
        -DKYX_TEST_BOOTSTRAP="$work/base/tests/native/run-file.pl" >/dev/null
    cmake --build "$work/base/build" --target test-launcher -j2 >/dev/null
    cp "$work/base/build/test-launcher" "$work/before"
    perl -e 'print pack("a41", "bench-before"), "CACHE", pack("N", 46), "\nKYX.pm\n"' >>"$work/before"
    "$work/before" "$work/empty.pl"
    hyperfine -N --warmup 20 --runs 300 --export-json "$work/baseline.json" \
        "$work/before $work/empty.pl" "$work/app $work/empty.pl" "perl -e 1"
    perl -MJSON::PP -e '
        local $/; open my $f, "<", $ARGV[0] or die;
        my ($before, $after, $perl) = @{ JSON::PP::decode_json(<$f>)->{results} };
        printf "warm start by median: before %.2f ms, after %.2f ms, perl -e 1 %.2f ms\n",
            map { 1000 * $_->{median} } $before, $after, $perl;
        printf "  launcher share (start - perl): before %.2f ms, after %.2f ms; after/before %.2f\n",
            1000 * ($before->{median} - $perl->{median}), 1000 * ($after->{median} - $perl->{median}),
            $after->{median} / $before->{median};
        my $cpu = sub { $_[0]{user} + $_[0]{system} };
        printf "  CPU time (user + system): before %.2f ms, after %.2f ms, perl -e 1 %.2f ms; after/before %.2f\n",
            (map { 1000 * $cpu->($_) } $before, $after, $perl), $cpu->($after) / $cpu->($before);
    ' "$work/baseline.json"
fi

perl -MJSON::PP -e '
    sub load { local $/; open my $f, "<", $_[0] or die; JSON::PP::decode_json(<$f>)->{results} }
    my ($app, $perl) = @{ load($ARGV[0]) };
    my ($kyx, $sha) = @{ load($ARGV[1]) };
    my $cpu = sub { $_[0]{user} + $_[0]{system} };
    printf "launcher start %.2f ms, perl -e 1 %.2f ms: ratio %.2f (target <= 2.00)\n",
        1000 * $app->{mean}, 1000 * $perl->{mean}, $app->{mean} / $perl->{mean};
    printf "  median %.2f ms vs %.2f ms: ratio %.2f; CPU time %.2f ms vs %.2f ms: ratio %.2f\n",
        1000 * $app->{median}, 1000 * $perl->{median}, $app->{median} / $perl->{median},
        1000 * $cpu->($app), 1000 * $cpu->($perl), $cpu->($app) / $cpu->($perl);
    printf "digest %.0f MB/s, sha1sum %.0f MB/s: throughput ratio %.2f (target >= 0.80)\n",
        100 / $kyx->{mean}, 100 / $sha->{mean}, $sha->{mean} / $kyx->{mean};
    printf "  by median: ratio %.2f\n", $sha->{median} / $kyx->{median};
' "$work/start.json" "$work/digest.json"
