#!/usr/bin/env bash
# Runs Steinberg's VST3 validator on a bundle; fails unless it reports 0 failed tests.
set -euo pipefail
bundle="$1"
validator="$("$(dirname "$0")/../scripts/build-validator.sh")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config"
# The validator opens the editor: without DISPLAY, JUCE would fall back to ":0.0", which
# may be the private server of a test running beside this one and vanish mid-run.
export DISPLAY="${DISPLAY:-:9999}"
# A plug-in that hangs the host on loading or unloading fails here, named, instead of
# running into the test's own time limit.
status=0
output="$(timeout --kill-after=10 180 "$validator" "$bundle" 2>&1)" || status=$?
echo "$output" | tail -n 5
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "the validator gave no result within 180 s"
    exit 1
fi
echo "$output" | grep -Eq "Result: [0-9]+ tests passed, 0 tests failed" || {
    echo "$output" | grep -E "Failed|ERROR" | head -n 40
    exit 1
}
