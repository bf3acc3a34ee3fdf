#!/usr/bin/env bash
# Starts Noctilog: the packed file when it has been built, else the script.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
    echo "make run: Noctilog is a window program and no display is set (DISPLAY)." >&2
    echo "          Start it from a desktop session, or under Xvfb: DISPLAY=:1 make run" >&2
    exit 1
fi
if [ -x build/noctilog ]; then
    exec build/noctilog "$@"
fi
exec perl app/script/diary.pl "$@"
