#!/usr/bin/env bash
# in-own-session.sh TEST.t: runs one test file (prove --exec) in a wine
# session of its own. A session's desktop takes its display from the first
# program that needs it, and lives as long as the session: a session left by
# the build or by an earlier test file (one whose programs ran without the
# run's display) made Tk fail to make windows ("Failed to create container")
# in the files after it. The wine server of the prefix is ended, waited for,
# and started again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p 2>/dev/null || true
exec perl -I"$here/lib" -I"$here/../native/lib" "$@"
