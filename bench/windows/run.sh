#!/usr/bin/env bash
# bench/windows/run.sh [WINDOWS_BUILD]: a packed hello.exe under wine against
# the Windows perl.exe running hello.pl under wine (warm: cache directory
# filled), both in one hyperfine run; and the size of hello.exe against what
# it carries (launcher, interpreter host, Perl DLL, zip archive). Then, on a
# private Xvfb, the start of noctilog.exe to its shown window against the
# same Windows perl.exe running app/script/diary.pl, warm, and its size.
# KYX_BENCH_BASELINE_LOADER=FILE (the kyxl.exe of another build, such as the
# one before a change) adds the hello.exe it packs, warm, to the same run.
set -euo pipefail
if [ "${1-}" = --help ] || [ "${1-}" = -h ]; then
    sed -n '2,10s/^# \{0,1\}//p' "$0"
    exit 0
fi
[ -z "${KYX_BENCH_BASELINE_LOADER-}" ] || KYX_BENCH_BASELINE_LOADER=$(realpath "$KYX_BENCH_BASELINE_LOADER")
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/windows}" && pwd)
BUILD=${BUILD:-$PWD/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kyx-bench-win-XXXXXX")
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 PERL_BADLANG=0
unset WAYLAND_DISPLAY TMPDIR
# A private X display from the start: wine's session takes its graphics
# driver from its first programs, and the diary needs X.
exec 8< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1024x768x24 2>/dev/null)
xvfb_pid=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -u 8 display || { echo "bench-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
export KYX_TMPDIR="Z:${work//\//\\}"
wineserver -p 2>/dev/null || true    # one server for every run

echo 'print "hello\n";' > "$work/hello.pl"
pack_hello() {    # LOADER OUTPUT
    KYX_WINDOWS_LOADER=$1 "$BUILD/kyxc" -q --target windows --windows-perl "$build/perl" -o "$2" "$work/hello.pl"
    wine "$2" >/dev/null    # fills the cache for the warm runs
}
pack_hello "$build/kyxl.exe" "$work/hello.exe"
sides=(-n perl.exe "wine $build/perl/bin/perl.exe $work/hello.pl" -n hello.exe-warm "wine $work/hello.exe")
if [ -n "${KYX_BENCH_BASELINE_LOADER-}" ]; then
    pack_hello "$KYX_BENCH_BASELINE_LOADER" "$work/baseline.exe"
    sides+=(-n baseline.exe-warm "wine $work/baseline.exe")
fi

json=$work/start.json
hyperfine --style basic -N --warmup 3 --runs ${KYX_BENCH_RUNS:-20} --export-json "$json" "${sides[@]}"
bench/tools/hyperfine-ratios.pl "$json" perl.exe

# What hello.exe is made of: the launcher image (host and DLL inside it), the
# FILE records, the zip archive, the trailer.
perl -e '
    my ($exe, $launcher, $host, $dll) = @ARGV;
    open my $fh, "<:raw", $exe or die "$exe: $!";
    my $size = -s $fh;
    seek $fh, -12, 2; read $fh, my $len, 4;
    my $region = unpack "N", $len;
    my $loader = $size - 12 - $region;
    seek $fh, $loader, 0;
    my ($records, $tag) = (0, "");
    while (read($fh, $tag, 4) == 4 && $tag eq "FILE") {
        read $fh, my $n, 4; seek $fh, unpack("N", $n), 1;
        read $fh, my $m, 4; seek $fh, unpack("N", $m), 1;
        $records += 12 + unpack("N", $n) + unpack("N", $m);
    }
    my $zip = $region - 46 - $records;
    printf "hello.exe %d bytes: loader %d (launcher %d, carrying host %d and %s %d), FILE records %d, zip %d, trailer 58\n",
        $size, $loader, -s $launcher, -s $host, ($dll =~ m{([^/]+)\z})[0], -s $dll, $records, $zip;
' "$work/hello.exe" "$build/kyx-launcher.exe" "$build/kyx-host.exe" "$(ls "$build"/perl/bin/perl5*.dll)"

# Noctilog: start to a shown window, measured by the poll bench/noctilog
# uses, each run bounded so that a run that hangs ends the benchmark.
[ -f "$build/noctilog.exe" ] || { echo "bench-windows: no $build/noctilog.exe (make build-windows)" >&2; exit 1; }
# A wine session of its own for the diary, as each test file has: nothing
# the runs above left in the session weighs on its start.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p 2>/dev/null || true
probe="timeout 120 $PWD/bench/noctilog/start-to-window wine"
# Forward slashes: hyperfine -N splits commands as a shell would, and
# Windows Perl takes them as well as backslashes.
diary="Z:$PWD/app/script/diary.pl"
applib="-IZ:$PWD/app/lib"
PROBE_LOG=$work/first-start.log $probe "$build/noctilog.exe" || { cat "$work/first-start.log" >&2; exit 1; }    # fills the cache for the warm runs
json=$work/noctilog.json
hyperfine --style basic -N --warmup 2 --runs 10 --export-json "$json" \
    -n perl.exe-diary "$probe $build/perl/bin/perl.exe $applib $diary" \
    -n noctilog.exe-warm "$probe $build/noctilog.exe" </dev/null
bench/tools/hyperfine-ratios.pl --target noctilog.exe-warm=1.1 "$json" perl.exe-diary
echo "noctilog.exe: $(stat -c %s "$build/noctilog.exe") bytes"
