#!/usr/bin/env bash
# The start of packed programs against the same program under the installed
# perl, both sides in one hyperfine run each:
#   hello      packed hello (warm cache) against `perl hello.pl`
#   noctilog   build/noctilog to a shown window, warm, cold and in clean
#              mode, against `perl -Iapp/lib app/script/diary.pl`
#   unpacked   files and bytes a first start of build/noctilog to its window
#              writes into the private directory (with BEFORE, the other's too)
#   memory     peak resident size of the packed hello against perl's
#   modules    modules loaded before the program's first line
#   instructions  instructions executed (valgrind's callgrind, every process
#              added up) by the packed hello warm and noctilog warm to a shown
#              window, against perl: figures the machine's load does not move;
#              the hello's and perl's by process, object and stage
#              (bench/tools/callgrind-objects.pl), and its first start; with
#              BEFORE, the other build's hello warm and first start too
#   sizes      the packed hello and build/noctilog against their targets; with
#              BEFORE=DIR (another build directory, e.g. main's) its sizes too
# Prints a table of ratios against their targets; RUNS sets the number of
# runs per side (default 20 for hello, 10 for the window).
set -euo pipefail
if [ "${1-}" = --help ] || [ "${1-}" = -h ]; then
    sed -n '2,18s/^# \{0,1\}//p' "$0"
    exit 0
fi
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
BEFORE=${BEFORE:-}
for f in "$BUILD/kyxc" "$BUILD/noctilog" ${BEFORE:+"$BEFORE/kyxc" "$BEFORE/noctilog"}; do
    [ -x "$f" ] || { echo "bench-start: $f is missing: run 'make build' first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kyx-bench-start-XXXXXX")
# A private X server on a high display number: low ones (:0) are where other
# programs' windows are most likely to turn up, and a window named like ours
# would end the probe at once.
xvfb_pid=
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for n in $(shuf -i 300-900 -n 20); do
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    exec 3< <(Xvfb ":$n" -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
    xvfb_pid=$!
    read -r display <&3 && break
done
[ -n "${display-}" ] || { echo "bench-start: no X server could be started" >&2; exit 2; }
mkdir -p "$work/tmp" "$work/home"
export TMPDIR=$work/tmp HOME=$work/home DISPLAY=":$display"
for v in $(env | grep -o '^KYX_[A-Z_0-9]*' || true); do unset "$v"; done
cache="$TMPDIR/kyx-$(id -un | tr -c 'A-Za-z0-9\n' _)"
runs=${RUNS:-20}
window_runs=${RUNS:-10}

echo "== packed hello against perl hello.pl (warm cache)"
printf 'print "hello @ARGV\\n"; exit 3;\n' > "$work/hello.pl"
"$BUILD/kyxc" -q -o "$work/hello" "$work/hello.pl"
"$work/hello" >/dev/null || true    # fills the cache
hyperfine --style basic -N -i --warmup 3 --runs "$runs" --export-json "$work/hello.json" \
    -n "perl hello.pl" "perl $work/hello.pl" \
    -n "packed hello, warm" "$work/hello"

echo "== build/noctilog to a shown window"
if xdotool search --name '^Noctilog$' >/dev/null 2>&1; then
    echo "bench-start: a Noctilog window is already on $DISPLAY; the figures would be wrong" >&2
    exit 2
fi
probe=bench/noctilog/start-to-window
"$probe" "$BUILD/noctilog"    # fills the cache
# One --prepare per command: only the cold side empties the cache.
# With BEFORE, the other build's noctilog cold and in clean mode as well.
before_sides=()
if [ -n "$BEFORE" ]; then
    before_sides=(--prepare "rm -rf $cache" -n "before: noctilog cold" "$probe $BEFORE/noctilog"
                  --prepare true -n "before: noctilog clean mode" "$probe env KYX_GLOBAL_CLEAN=1 $BEFORE/noctilog")
fi
hyperfine --style basic --warmup 2 --runs "$window_runs" --export-json "$work/window.json" \
    --prepare true --prepare true --prepare "rm -rf $cache" --prepare true \
    -n "perl diary.pl to a shown window" "$probe perl -Iapp/lib app/script/diary.pl" \
    -n "noctilog warm" "$probe $BUILD/noctilog" \
    -n "noctilog cold" "$probe $BUILD/noctilog" \
    -n "noctilog clean mode" "$probe env KYX_GLOBAL_CLEAN=1 $BUILD/noctilog" \
    "${before_sides[@]}"

echo "== unpacked at the first start to a shown window (files, bytes in the private directory)"
unpacked() {
    rm -rf "$cache"
    "$probe" "$1" >/dev/null
    echo "$1: $(find "$cache" -type f | wc -l) files, $(find "$cache" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }') bytes"
}
unpacked "$BUILD/noctilog"
[ -z "$BEFORE" ] || unpacked "$BEFORE/noctilog"

echo "== peak memory (max RSS, KiB, median of 7)"
peak() {
    # hello exits 3 on purpose; time(1) then adds a line before the figure
    for _ in 1 2 3 4 5 6 7; do { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -1; done | sort -n | sed -n 4p
}
perl_rss=$(peak perl "$work/hello.pl")
packed_rss=$(peak "$work/hello")
echo "perl $perl_rss KiB, packed $packed_rss KiB"

echo "== modules loaded before the program's first line"
printf 'BEGIN { print scalar(keys %%INC), "\\n" }\n' > "$work/count.pl"
"$BUILD/kyxc" -q -o "$work/count" "$work/count.pl"
perl_modules=$(perl "$work/count.pl")
packed_modules=$("$work/count")
echo "perl $perl_modules, packed $packed_modules"

echo "== sizes (bytes)"
# One line per file: its name, this build's size and, with BEFORE, the other's.
"$BUILD/kyxc" -q -o "$work/hello-size" "$work/hello.pl"
size_hello=$(stat -c %s "$work/hello-size") size_noctilog=$(stat -c %s "$BUILD/noctilog")
before_hello=- before_noctilog=-
if [ -n "$BEFORE" ]; then
    "$BEFORE/kyxc" -q -o "$work/hello-before" "$work/hello.pl"
    before_hello=$(stat -c %s "$work/hello-before") before_noctilog=$(stat -c %s "$BEFORE/noctilog")
fi
echo "packed hello $size_hello (before: $before_hello), build/noctilog $size_noctilog (before: $before_noctilog)"

echo "== instructions executed (callgrind, all processes)"
# The sum over every process callgrind traced for one command.
instructions() {
    local out=$work/callgrind
    rm -rf "$out" && mkdir "$out"
    "$@" >/dev/null 2>&1 || true
    cat "$out"/cg.* | awk '/^summary:/ { n += $2 } END { printf "%.0f", n }'
}
# The last command's profiles in the order their processes started (by
# process id): the launcher first, then the host.
profiles() { (cd "$work/callgrind" && ls cg.* | sort -t. -k2 -n | sed "s|^|$work/callgrind/|"); }
grind="valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=$work/callgrind/cg.%p"
objects=bench/tools/callgrind-objects.pl
# A packed hello's counts: warm (printed by process and object), then at
# its first start; leaves "WARM FIRST" in $counts.
hello_counts() {
    local label=$1 file=$2 warm first
    "$file" >/dev/null || true    # fills its cache
    warm=$(instructions $grind "$file")
    echo "$label, warm, by process (the launcher, then the host) and object:"
    $objects $(profiles)
    rm -rf "$cache"
    first=$(instructions $grind "$file")
    echo "$label, first start: $first"
    counts="$warm $first"
}
ir_hello_perl=- ir_hello=- ir_window_perl=- ir_window=- ir_first=- ir_before=- ir_before_first=-
if command -v valgrind >/dev/null; then
    ir_hello_perl=$(instructions $grind perl "$work/hello.pl")
    echo "perl hello.pl, by object:"
    $objects $(profiles)
    hello_counts "packed hello" "$work/hello"
    read -r ir_hello ir_first <<<"$counts"
    if [ -n "$BEFORE" ]; then
        hello_counts "before: packed hello" "$work/hello-before"
        read -r ir_before ir_before_first <<<"$counts"
    fi
    # Under valgrind the window takes a minute or so; the probe ends it once shown.
    ir_window_perl=$(instructions "$probe" $grind perl -Iapp/lib app/script/diary.pl)
    "$probe" "$BUILD/noctilog"    # warm again: a cold side above emptied the cache
    ir_window=$(instructions "$probe" $grind "$BUILD/noctilog")
    echo "hello: perl $ir_hello_perl, packed $ir_hello (first start $ir_first); window: perl $ir_window_perl, packed $ir_window"
else
    echo "valgrind is not installed: no instruction counts"
fi

echo
ratios=bench/tools/hyperfine-ratios.pl
echo "| Comparison | Ours | Theirs | Ratio | CPU ratio | Target |"
echo "|---|---|---|---|---|---|"
"$ratios" --markdown --target "packed hello, warm=2.5" "$work/hello.json" "perl hello.pl"
"$ratios" --markdown --target "noctilog warm=1.08" --target "noctilog cold=1.3" --target "noctilog clean mode=1.4" \
    "$work/window.json" "perl diary.pl to a shown window"
perl -e '
    my ($hello, $before_hello, $noctilog, $before_noctilog) = splice @ARGV, 0, 4;
    for my $row (["packed hello", $hello, $before_hello, 3e6], ["build/noctilog", $noctilog, $before_noctilog, 8e6]) {
        my ($what, $size, $before, $target) = @$row;
        printf "| size, %s | %.2f MB | %s | | | at most %g MB: %s |\n", $what, $size / 1e6,
            $before eq "-" ? "" : sprintf("before: %.2f MB", $before / 1e6), $target / 1e6,
            $size <= $target ? "met" : "not met";
    }
    my ($perl_rss, $packed_rss, $perl_modules, $packed_modules, @ir) = @ARGV;
    my $ratio = $packed_rss / $perl_rss;
    printf "| peak memory, packed hello / perl | %d KiB | %d KiB | %.2f | | at most 1.5: %s |\n",
        $packed_rss, $perl_rss, $ratio, $ratio <= 1.5 ? "met" : "not met";
    print "\nModules loaded before the first line: packed $packed_modules, perl $perl_modules\n";
    my ($hello_perl, $hello_packed, $window_perl, $window_packed, $first, $before, $before_first) = @ir;
    my $known = sub { !grep { !/\A[1-9][0-9]*\z/ } @_ };
    my $verdict = sub { $_[0] <= $_[1] ? "met" : "not met" };
    if ($known->($hello_perl, $hello_packed, $window_perl, $window_packed)) {
        printf "| instructions, packed hello warm / perl | %.2fM | %.2fM | %.2f | | at most 1.5: %s |\n",
            $hello_packed / 1e6, $hello_perl / 1e6, $hello_packed / $hello_perl, $verdict->($hello_packed / $hello_perl, 1.5);
        printf "| instructions, noctilog warm to a shown window / perl | %.1fM | %.1fM | %.3f | | at most 1.02: %s |\n",
            $window_packed / 1e6, $window_perl / 1e6, $window_packed / $window_perl,
            $verdict->($window_packed / $window_perl, 1.02);
    }
    printf "\nInstructions of the packed hello at its first start: %.2fM\n", $first / 1e6 if $known->($first);
    printf "Before (%s): packed hello warm %.2fM (%.2f of perl), first start %.2fM\n", $ENV{BEFORE},
        $before / 1e6, $before / $hello_perl, $before_first / 1e6 if $known->($before, $before_first, $hello_perl);
' "$size_hello" "$before_hello" "$size_noctilog" "$before_noctilog" \
    "$perl_rss" "$packed_rss" "$perl_modules" "$packed_modules" \
    "$ir_hello_perl" "$ir_hello" "$ir_window_perl" "$ir_window" "$ir_first" "$ir_before" "$ir_before_first"
