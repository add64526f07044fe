#!/usr/bin/env bash
# Prints the path of a JUCE 8 source tree, fetching and unpacking Debian's juce source
# package (with Debian's patches applied) into the cache on first use.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
tree="$cache/juce/src"

if [ -f "$tree/CMakeLists.txt" ]; then
    echo "$tree"
    exit 0
fi

download="$cache/juce/download"
rm -rf "$download"
"$here/apt-source.sh" juce "$download" >&2
dsc=$(ls "$download"/juce_*.dsc 2>/dev/null | head -n1)
if [ -z "$dsc" ]; then
    echo "fetch-juce: the juce source package could not be downloaded" >&2
    exit 1
fi

rm -rf "$tree.partial"
dpkg-source -x "$dsc" "$tree.partial" >&2
grep -q "JUCE_VERSION_MAJOR 8\|VERSION 8\." "$tree.partial/CMakeLists.txt" || {
    echo "fetch-juce: $dsc is not JUCE 8" >&2
    exit 1
}
mv "$tree.partial" "$tree"
echo "$tree"
