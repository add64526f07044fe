#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the command-line tests, the tests
# through a VST3 host and Steinberg's validator.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j2 --timeout 900
