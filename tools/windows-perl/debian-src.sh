#!/usr/bin/env bash
# debian-src.sh ensure PKG | versions PKG [BINARY] | fetch PKG VERSION DIR
# Debian source packages for the Windows Perl build.
#   ensure      adds a deb-src entry (a file of our own under
#               /etc/apt/sources.list.d/) derived from this machine's Debian
#               entries, unless one exists; then refreshes the lists.
#   versions    the source versions to try, best first: the one of the
#               installed BINARY package, then others of its upstream version.
#   fetch       downloads (apt checks the files against the signed index) and
#               unpacks that version into DIR/<pkg>-<version>.
set -euo pipefail
own_list=/etc/apt/sources.list.d/kyx-debian-src.sources
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"

# The entries of this Debian release are those naming its codename (or its
# -updates/-security suites); no archive host is written here.
codename() { . /etc/os-release; echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"; }

has_deb_src() {
    local files=() f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 1
    grep -qsE "^[[:space:]]*(deb-src[[:space:]].*[[:space:]]$1([[:space:]]|$)|Types:.*deb-src)" "${files[@]}"
}

# Prints deb822 stanzas of type deb-src made from the Debian "deb" entries.
derive_entries() {
    local code=$1 f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # Stanzas are separated by blank lines; keep those whose Suites name the release.
        awk -v code="$code" 'BEGIN { RS = ""; ORS = "\n\n" }
            {
                if ($0 !~ /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/) next
                if (!match($0, /(^|\n)Suites:[^\n]*/)) next
                s = substr($0, RSTART, RLENGTH); ok = 0
                n = split(s, w, /[ \t\n:]+/)
                for (i = 1; i <= n; i++) if (w[i] == code || w[i] ~ ("^" code "-")) ok = 1
                if (!ok) next
                out = ""; m = split($0, line, "\n")
                for (i = 1; i <= m; i++) {
                    if (line[i] ~ /^#/) continue
                    if (line[i] ~ /^Types:/) line[i] = "Types: deb-src"
                    out = out line[i] "\n"
                }
                printf "%s\n", out
            }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line form: deb [options] URI SUITE COMPONENTS...
        awk -v code="$code" '$1 == "deb" {
                i = 2; opts = ""
                if ($2 ~ /^\[/) { while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ } }
                uri = $i; suite = $(i + 1)
                if (suite != code && suite !~ ("^" code "-")) next
                comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
                gsub(/^ \[|\]$/, "", opts); sub(/^ /, "", comps)
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
                n = split(opts, o, " ")
                for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) { sub(/^signed-by=/, "", o[k]); printf "Signed-By: %s\n", o[k] }
                printf "\n"
            }' "$f"
    done
}

apt_retry() {
    # Another apt on this machine may hold the lock for a while.
    local try
    for try in 1 2 3; do
        $sudo "$@" -o DPkg::Lock::Timeout=120 && return 0
        echo "debian-src: '$*' failed (try $try), retrying in 15 s" >&2
        sleep 15
    done
    return 1
}

have_source_index() { local out; out=$(apt-cache showsrc "$1" 2>/dev/null) && grep -q "^Package:" <<<"$out"; }

cmd=${1:?usage: debian-src.sh ensure|version|dsc-digest|fetch ...}; shift
case $cmd in
ensure)
    pkg=${1:-perl}
    have_source_index "$pkg" && exit 0
    code=$(codename)
    if ! has_deb_src "$code"; then
        entries=$(derive_entries "$code")
        [ -n "$entries" ] || { echo "debian-src: no Debian '$code' entry found to derive a deb-src entry from" >&2; exit 1; }
        echo "debian-src: adding $own_list"
        printf '# deb-src entries derived from the deb entries of this machine (KYX Windows Perl build)\n%s\n' "$entries" \
            | $sudo tee "$own_list.tmp" >/dev/null
        $sudo mv "$own_list.tmp" "$own_list"
    fi
    apt_retry apt-get update -qq
    have_source_index "$pkg" || { echo "debian-src: no source package '$pkg' after apt-get update" >&2; exit 1; }
    ;;
versions)
    # The installed binary package's own source version first, then the
    # others of the same upstream version, newest first (an archive may lack
    # the newest files).
    pkg=$1 bin=${2:-$1}
    installed=$(dpkg-query -W -f '${source:Version}' "$bin" 2>/dev/null || true)
    upstream=${installed%-*}; upstream=${upstream#*:}
    listed=$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u)
    same=()
    while read -r v; do
        [ -n "$v" ] || continue
        u=${v%-*}; u=${u#*:}
        [ -z "$installed" ] || [ "$u" = "$upstream" ] && same+=("$v")
    done <<<"$listed"
    [ ${#same[@]} -gt 0 ] || { echo "debian-src: no source version of '$pkg' matches the installed $installed" >&2; exit 1; }
    grep -qxF "$installed" <<<"$listed" && echo "$installed"
    printf '%s\n' "${same[@]}" | sort -r -V | grep -vxF "$installed" || true
    ;;
fetch)
    pkg=$1 ver=$2 dir=$3
    mkdir -p "$dir"
    cd "$dir"
    # apt-get verifies the files against the signed index; unpacking applies
    # Debian's patches.
    apt-get source -qq --download-only "$pkg=$ver" 2> >(grep -v unsandboxed >&2)
    dsc=$(ls -1 "${pkg}_${ver#*:}.dsc")
    tree="$pkg-${ver#*:}"
    rm -rf "$tree.tmp"
    dpkg-source -x "$dsc" "$tree.tmp" >/dev/null
    rm -rf "$tree"
    mv "$tree.tmp" "$tree"
    ;;
*) echo "debian-src: unknown command '$cmd'" >&2; exit 2 ;;
esac
