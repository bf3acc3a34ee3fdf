# common.sh: sourced by the Windows build scripts (the Windows Perl and the
# modules built on it). Before sourcing, set: stage (the name that starts
# each progress line), log (the full log), start (the start time, seconds).

# The cache of built trees and their sources, outside any clone.
toolchain_cache=${KYX_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kyx-toolchain}
triple=x86_64-w64-mingw32

elapsed() { local s=$(( $(date +%s) - start )); printf '%02d:%02d' $((s / 60)) $((s % 60)); }
say() { printf '%s: [%s] %s\n' "$stage" "$(elapsed)" "$*"; }
fail() {
    if [ -s "$log" ]; then
        echo "--- the last lines of $log:" >&2
        tail -n 40 "$log" >&2
    fi
    echo "$stage: FAILED after $(elapsed): $*" >&2
    exit 1
}
win_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# wine_make DIR MAKE ARGS...: runs the Windows make under wine in DIR.
# Two faults of wine come and go: a process start fails (error 1359), or
# the output of a compiler call read through a pipe is lost (Errno_pm.PL
# then finds no error definitions). make then simply runs again and carries
# on where it stopped; a build has met three such faults in ten minutes.
# At most ten runs, each retry logged.
wine_make() {
    local dir=$1 try mark
    shift
    for try in $(seq 10); do
        mark=$(($(wc -l <"$log") + 1))
        if (cd "$dir" && wine "$@") >>"$log" 2>&1 </dev/null; then
            return 0
        fi
        tail -n +"$mark" "$log" | grep -qE 'e=1359|error 1359|No error definitions found' || return 1
        say "a passing wine fault (error 1359 or lost compiler output); running make again (run $((try + 1)) of 10)"
    done
    return 1
}

# A line every minute while make runs: the compiler calls so far and the
# part being built. Started in the background; stop_ticker ends it.
ticker_pid=""
start_ticker() {
    while sleep 60; do
        local calls part
        calls=$(grep -ac "^$triple-gcc \|^gcc " "$log" || true)
        part=$(grep -aoE 'Making [A-Za-z0-9:_-]+|Generating [A-Za-z0-9:_.-]+|Building [A-Za-z0-9:_.-]+' "$log" | tail -n 1 || true)
        say "still building: $calls compiler calls${part:+, $part}"
    done &
    ticker_pid=$!
}
stop_ticker() {
    [ -z "$ticker_pid" ] || kill "$ticker_pid" 2>/dev/null || true
    ticker_pid=""
}

# A private wine prefix for the build; wine places its server's socket by
# TMPDIR, and a display would let programs open windows.
use_wine_prefix() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset TMPDIR DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        say "making the wine prefix"
        wineboot -i >>"$log" 2>&1 || fail "wineboot could not make $WINEPREFIX"
    fi
    wineserver -p 2>/dev/null || true
    trap 'stop_ticker; wineserver -k 2>/dev/null || true' EXIT
}

# place_tree ENTRY DEST STAMP KEY: puts the cached tree ENTRY at DEST, unless
# DEST/STAMP records KEY already: hard links where the cache shares DEST's
# file system, a copy where not, swapped in whole.
place_tree() {
    local entry=$1 dest=$2 stamp=$3 key=$4
    if [ "$(sed -n 's/^key //p' "$dest/$stamp" 2>/dev/null)" = "$key" ]; then
        echo "$stage: up to date ($dest)"
        return 0
    fi
    rm -rf "$dest.new" "$dest.old"
    cp -al "$entry" "$dest.new" 2>/dev/null || { rm -rf "$dest.new"; cp -a "$entry" "$dest.new"; }
    [ ! -e "$dest" ] || mv -T "$dest" "$dest.old"
    mv -T "$dest.new" "$dest"
    rm -rf "$dest.old"
    echo "$stage: $dest from the cache ($entry)"
}
