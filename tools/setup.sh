#!/usr/bin/env bash
# setup.sh [LIST]...: installs the Debian packages named in the lists
# (default: tools/debian-packages.txt, what building and running need), but
# only when some are missing, so a second run costs a few milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- tools/debian-packages.txt
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$@" | tr -s ' \t' '\n' | sed '/^$/d')
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
