#!/usr/bin/env bash
# Runs every component's test target, keeps going after a failure so that
# one run shows everything, and fails at the end if any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
for target in "$@"; do
    echo "=== $target"
    make --no-print-directory "$target" || failed+=("$target")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all test targets passed: $*"
