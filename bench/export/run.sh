#!/usr/bin/env bash
# Export of the ten-year diary against opening it: `noctilog-db check`
# (read, decrypt, inflate, parse) and `noctilog-db export` to HTML and to
# JSON, measured in one hyperfine run. Target: an export takes at most
# twice the open.
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${1:-}" in
    -h|--help) echo "Usage: bench/export/run.sh [hyperfine options]"; exit 0 ;;
esac
db_dir="${BUILD:-build}/bench-app-core"
out="${BUILD:-build}/bench-export"
mkdir -p "$db_dir" "$out"
printf 'benchmark passphrase\n' > "$db_dir/pass"
if [ ! -s "$db_dir/ten-years.db" ]; then
    echo "generating a ten-year diary ..."
    perl bench/app-core/gen-diary.pl --passphrase-file "$db_dir/pass" "$db_dir/ten-years.db"
fi
tool="perl app/script/noctilog-db --passphrase-file $db_dir/pass"
# HOME points at an empty directory: the colours are the defaults.
export HOME="$out"
hyperfine --warmup 1 --runs "${RUNS:-5}" "$@" \
    --export-markdown "$out/results.md" \
    -n open "$tool check $db_dir/ten-years.db" \
    -n html "$tool export --force --format html $db_dir/ten-years.db $out/ten-years.html" \
    -n json "$tool export --force --format json $db_dir/ten-years.db $out/ten-years.json"
ls -l "$out"/ten-years.*
