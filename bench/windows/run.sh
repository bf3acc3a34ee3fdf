#!/usr/bin/env bash
# bench/windows/run.sh [WINDOWS_BUILD]: warm starts under wine, each against
# the Windows perl.exe running the same script, the sides taking turns run
# by run in one warmed wine session (bench/windows/alternate.pl: medians,
# interquartile ranges, wall and CPU time of every wine process):
#   - a packed hello.exe against perl.exe hello.pl, and beside them wine's
#     own cost of a second process: an empty program started alone and
#     through a starter that runs it as the launcher runs its host;
#   - on a private Xvfb, noctilog.exe to its shown window against perl.exe
#     app/script/diary.pl (same Perl and Tk), then the sizes.
# RUNS=N measured runs per side (default 30). KYX_BENCH_BASELINE_LOADER=FILE
# (the kyxl.exe of another build) adds the hello.exe it packs to the run;
# KYX_BENCH_BASELINE_NOCTILOG='NAME=FILE...' adds other builds' noctilog.exe.
set -euo pipefail
if [ "${1-}" = --help ] || [ "${1-}" = -h ]; then
    sed -n '2,13s/^# \{0,1\}//p' "$0"
    exit 0
fi
[ -z "${KYX_BENCH_BASELINE_LOADER-}" ] || KYX_BENCH_BASELINE_LOADER=$(realpath "$KYX_BENCH_BASELINE_LOADER")
others=() other_files=()
for other in ${KYX_BENCH_BASELINE_NOCTILOG-}; do
    [ "${other#*=}" != "$other" ] && [ -f "${other#*=}" ] || { echo "bench-windows: not NAME=FILE: $other" >&2; exit 2; }
    other_files+=("$(realpath "${other#*=}")")
    others+=("${other%%=*}=wine ${other_files[-1]}" --window "${other%%=*}=Noctilog")
done
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/windows}" && pwd)
BUILD=${BUILD:-$PWD/build}
RUNS=${RUNS:-30}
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
echo "bench-windows: load $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# Wine's own cost of a second process: an empty program alone, and started
# by a program that runs it as the launcher runs its host.
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
x86_64-w64-mingw32-gcc -O2 -o "$work/empty.exe" "$work/empty.c"
x86_64-w64-mingw32-gcc -O2 -municode -o "$work/starter.exe" bench/windows/starter.c
second=(empty.exe="wine $work/empty.exe" starter.exe="wine $work/starter.exe Z:$work/empty.exe" --against starter.exe=empty.exe)

echo 'print "hello\n";' > "$work/hello.pl"
pack_hello() {    # LOADER OUTPUT
    KYX_WINDOWS_LOADER=$1 "$BUILD/kyxc" -q --target windows --windows-perl "$build/perl" -o "$2" "$work/hello.pl"
    wine "$2" >/dev/null    # fills the cache for the warm runs
}
pack_hello "$build/kyxl.exe" "$work/hello.exe"
sides=(perl.exe="wine $build/perl/bin/perl.exe $work/hello.pl" hello.exe="wine $work/hello.exe")
if [ -n "${KYX_BENCH_BASELINE_LOADER-}" ]; then
    pack_hello "$KYX_BENCH_BASELINE_LOADER" "$work/baseline.exe"
    sides+=(baseline.exe="wine $work/baseline.exe")
fi
echo "== hello, warm ($RUNS runs a side, in turns)"
bench/windows/alternate.pl --runs "$RUNS" --json "$work/hello.json" "${sides[@]}" "${second[@]}"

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

# Noctilog: start to a shown window, each run ended there.
[ -f "$build/noctilog.exe" ] || { echo "bench-windows: no $build/noctilog.exe (make build-windows)" >&2; exit 1; }
# Forward slashes: Windows Perl takes them as well as backslashes.
diary="perl.exe-diary=wine $build/perl/bin/perl.exe -IZ:$PWD/app/lib Z:$PWD/app/script/diary.pl"
sides=("$diary" noctilog.exe="wine $build/noctilog.exe" --window perl.exe-diary=Noctilog --window noctilog.exe=Noctilog)
sides+=(${others[@]+"${others[@]}"})
# A first start unpacks the diary (long on a loaded machine); the runs
# measured are warm ones.
for exe in "$build/noctilog.exe" ${other_files[@]+"${other_files[@]}"}; do
    PROBE_LOG=$work/first-start.log timeout 900 bench/noctilog/start-to-window wine "$exe" ||
        { cat "$work/first-start.log" >&2; exit 1; }
done
echo "== noctilog, warm to its shown window ($RUNS runs a side, in turns)"
bench/windows/alternate.pl --runs "$RUNS" --json "$work/noctilog.json" --target noctilog.exe=1.1 "${sides[@]}" "${second[@]}"
echo "bench-windows: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "noctilog.exe: $(stat -c %s "$build/noctilog.exe") bytes"
