#!/usr/bin/env bash
# Downloads a Debian 13 (trixie) source package into a folder of ours, through a private
# apt configuration, so the system's own sources, lists and packages are never touched.
# apt verifies the signed Release file and the checksums of everything it fetches.
#   apt-source.sh PACKAGE DEST_DIR
set -euo pipefail

package="$1"
dest="$2"
cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
aptdir="$cache/apt"
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/etc" "$dest"

# Same archive address as the system's own Debian sources.
mirror=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '/^deb / && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
mirror="${mirror:-http://deb.debian.org/debian}"

echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$aptdir/etc/sources.list"

aptopts=(
    -o "Dir::Etc::sourcelist=$aptdir/etc/sources.list"
    -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$aptdir/lists"
    -o "Dir::Cache=$aptdir/cache"
    -o "APT::Get::List-Cleanup=0"
)

# Refresh the index at most once a day.
stamp="$aptdir/lists/.updated"
if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440)" ]; then
    apt-get "${aptopts[@]}" update -qq
    touch "$stamp"
fi

cd "$dest"
apt-get "${aptopts[@]}" source --download-only "$package" || true
