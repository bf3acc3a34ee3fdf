#!/usr/bin/env bash
# How often perl-tk's tkjpeg dies inside Tk, packed (system Perl hidden) and
# under the system's perl, over the same RUNS environments of different
# sizes: each shifts the heap of a run differently. Started without a
# picture, tkjpeg still destroys its first MainWindow and makes another,
# which is what exposes perl-tk's stale option-table lookup
# (Tk_GetOptionValue). Then a plain script that destroys and remakes a
# MainWindow 300 times, under the system's perl: the fault is perl-tk's own.
# Needs build/kyxc, Xvfb and perl-tk's tkjpeg; root for the hidden Perl.
# usage: bench/packed/tkjpeg-crashes.sh [RUNS]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = --help ]; then sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0; fi
BUILD=${BUILD:-$PWD/build}
runs=${1:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/kyx-bench-XXXXXX")
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb"; rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 800x600x24 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

"$BUILD/kyxc" -q -o "$work/tkjpeg" /usr/bin/tkjpeg

# deaths LABEL COMMAND...: how many of the runs ended by a signal; every
# command sees the same sequence of environments.
deaths() {
    local label=$1 died=0 i j k size status
    shift
    RANDOM=7
    for ((i = 1; i <= runs; i++)); do
        k=$((RANDOM % 300)) size=$((RANDOM % 400 + 1))
        local pad padding=()
        pad=$(printf "%${size}s" '' | tr ' ' y)
        for ((j = 0; j < k; j++)); do padding+=("PAD$j=$pad"); done
        status=0
        # Waited for by a shell of its own, whose note of each death goes nowhere.
        bash -c '"$@"; exit $?' run env "${padding[@]}" timeout 60 "$@" >/dev/null 2>&1 </dev/null || status=$?
        if ((status > 128 && status != 124)); then died=$((died + 1)); fi
        if ((i % 50 == 0)); then echo "  $label: $i of $runs runs, $died died" >&2; fi
    done
    echo "$label: $died of $runs runs died by a signal"
}

deaths 'tkjpeg, system perl' perl /usr/bin/tkjpeg
deaths 'tkjpeg, packed' tests/packed/lib/no-perl-run "$work/tkjpeg"

runs=5 deaths 'system perl, a MainWindow destroyed and made again 300 times' perl -MTk -e '
    for (1 .. 300) {
        my $mw = MainWindow->new;
        $mw->Button(-text => "Quit")->pack;
        $mw->update;
        $mw->destroy;
    }'
