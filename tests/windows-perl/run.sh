#!/usr/bin/env bash
# Runs the Windows Perl's smoke test under wine.
#   tests/windows-perl/run.sh WINDOWS_PERL_TREE
set -euo pipefail
tree=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The build's private wine prefix (made by the build, or here on first use).
export WINEPREFIX="$(dirname "$tree")/perl-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Windows Perl warns of locale names it does not know, such as C.UTF-8.
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_CTYPE LANG LANGUAGE
# The test's own scratch directory; wine places its server's socket by TMPDIR.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/windows-perl-test.XXXXXX")
unset TMPDIR
# One X display for the whole run: wine takes a session's graphics driver
# from its first programs, so they must see it too (the window tests use it).
exec 8< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1024x768x24 2>/dev/null)
xvfb_pid=$!
read -r -u 8 display || { echo "windows-perl tests: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
wineserver -p 2>/dev/null || true
# Wine's own services start with the first program and keep its output
# open: start them here, so they do not hold prove's pipes.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
KYX_WINDOWS_PERL="$tree" KYX_TEST_SCRATCH="$scratch" prove ${PROVE_FLAGS:-} "$here"/*.t
