#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit tests, then the
# end-to-end tests of the launcher (tests/windows/*.t, driven from Linux).
#   tests/windows/run.sh WINDOWS_BUILD_DIR LINUX_NATIVE_BUILD_DIR [TEST.t...]
# With test files named, only those run (no unit tests).
set -euo pipefail
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shift 2
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=("$here"/*.t)

# A private wine prefix under the build tree; the first start makes it.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
# One private X display for the whole run, which every wine program of the
# run is given: wine takes a session's graphics driver from its first
# programs, and the diary's windows show on it.
exec 8< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1024x768x24 2>/dev/null)
xvfb_pid=$!
read -r -u 8 display || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
# Wine places its server's socket by TMPDIR, and the launcher reads TMPDIR as
# a base directory: the tests set the launcher's variables themselves, so
# one server for all of them needs TMPDIR unset everywhere.
unset TMPDIR
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    start=$(date +%s%N)
    wineboot -i >/dev/null 2>&1
    echo "test-windows: wine prefix made in $(( ($(date +%s%N) - start) / 1000000 )) ms"
fi
# A wine server of its own for the unit tests and for each test file (see
# in-own-session.sh), ended when the tests are done.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT

if [ $# -eq 0 ]; then
    echo "test-windows: unit tests under wine"
    timeout 600 wine "$build/kyx-unit-tests.exe"
fi

echo "test-windows: the launcher and packed programs under wine"
KYX_WIN_BUILD="$build" KYX_LINUX_DIGEST="$native/kyx-digest" KYX_WIN_PERL="$build/perl" \
    KYX_KYXC="$(dirname "$native")/kyxc" \
    prove --timer --exec "$here/in-own-session.sh" "${tests[@]}"
