#!/usr/bin/env bash
# Builds the Debian package corvane_<version>_amd64.deb in the build folder from the
# built plug-ins and tools (./scripts/build.sh first) and prints its path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
cd "$build"
cpack -G DEB -B "${CORVANE_PACKAGE_DIR:-$build}" >/dev/null
ls -1 "${CORVANE_PACKAGE_DIR:-$build}"/corvane_*_amd64.deb
