#!/usr/bin/env bash
# Generates the ten-year diary once (under build/) and runs the core benchmark.
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${1:-}" in
    -h|--help) echo "Usage: bench/app-core/run.sh [bench.pl options]"; perl bench/app-core/bench.pl --help; exit 0 ;;
esac
out="${BUILD:-build}/bench-app-core"
mkdir -p "$out"
printf 'benchmark passphrase\n' > "$out/pass"
if [ ! -s "$out/ten-years.db" ]; then
    echo "generating a ten-year diary ..."
    perl bench/app-core/gen-diary.pl --passphrase-file "$out/pass" "$out/ten-years.db"
fi
perl bench/app-core/bench.pl "$@" "$out/ten-years.db" "$out/pass"
