#!/usr/bin/env bash
# Start of the diary window to a shown, idle window: the checkout against
# another revision (default main), both in one hyperfine run under one
# private Xvfb, so that both sides see the same machine.
#   bench/app-window/compare.sh [REVISION]
# RUNS sets the runs of each side (default 20).
set -euo pipefail
if [ "${1:-}" = --help ]; then
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
cd "$(dirname "$0")/../.."
base="${1:-main}"
out="${BUILD:-build}/bench-app-window"
mkdir -p "$out"
before="$(mktemp -d)"
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$before"' EXIT
git archive "$base" app bench/app-window tests/app-window/lib | tar -x -C "$before"
read -r display <&3
export DISPLAY=":$display"
export HOME="$out/home-compare"
mkdir -p "$HOME"
hyperfine --warmup 3 --runs "${RUNS:-20}" --export-markdown "$out/compare.md" \
    --prepare "rm -f $HOME/.diarydb" \
    -n "window at $base" "perl -I$before/bench/app-window -MReadyExit $before/app/script/diary.pl" \
    -n 'window now' "perl -Ibench/app-window -MReadyExit app/script/diary.pl"
echo "results: $out/compare.md"
