#!/usr/bin/env bash
# Starts Noctilog: the packed file when it has been built, else the script.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/noctilog ]; then
    exec build/noctilog "$@"
fi
exec perl -Iapp/lib app/script/diary.pl "$@"
