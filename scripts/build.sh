#!/usr/bin/env bash
# Configures (once) and builds; builds from several shells queue on one lock, because two
# builds at once on a small machine only slow each other down. CORVANE_CONFIGURE_ARGS adds
# options to the first configure of a build folder (the sanitizer and fuzz builds use it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
# Object files are cached by path relative to the checkout, so a fresh clone reuses them;
# also those with debug information (JUCE's juceaide, the sanitizer builds' own sources),
# which ccache would otherwise keep apart per working folder.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
exec 9>"/tmp/corvane-build.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
    # shellcheck disable=SC2086 # the options are meant to split into words
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${CORVANE_CONFIGURE_ARGS:-}
fi
cmake --build "$build" "$@"
