#!/usr/bin/env bash
# wine.sh PROGRAM [ARGUMENTS...]: runs a Windows program under wine in the
# project's own prefix (WINEPREFIX, default build/windows/wineprefix), made on
# first use without the Mono and Gecko installers, quiet, with Unicode
# arguments and environment.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 PERL_BADLANG=0
unset DISPLAY WAYLAND_DISPLAY
# Wine places its server's socket by TMPDIR: one server per prefix needs it
# unset everywhere (programs that want a base directory get KYX_TMPDIR).
unset TMPDIR
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
fi
exec wine "$@"
