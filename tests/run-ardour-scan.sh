#!/usr/bin/env bash
# Scans a bundle with Ardour's VST3 scanner, the way the DAW itself finds plug-ins, and
# checks the class information it reports.
set -euo pipefail
bundle="$1"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
# Without DISPLAY, JUCE inside the scanner falls back to ":0.0", which may be the private
# server of a test running beside this one and vanish mid-scan.
export DISPLAY="${DISPLAY:-:9999}"

# A scan that hangs fails here, named, instead of running into the test's time limit.
output="$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout --kill-after=10 120 "$scanner" -v -f "$bundle" 2>&1)" || {
    status=$?
    echo "$output" | tail -n 20
    [ $status -eq 124 ] || [ $status -eq 137 ] && echo "the scanner gave no result within 120 s"
    exit 1
}
info="$(echo "$output" | grep -o '<VST3Info [^>]*>')" || {
    echo "no VST3Info in the scan:"
    echo "$output" | tail -n 20
    exit 1
}
echo "$info"

status=0
for expected in \
    'uid="ABCDEF019182FAEB466E6D7254727631"' \
    'name="Corvane"' \
    'vendor="Velmora Audio"' \
    'category="Fx"' \
    'version="1.7.4"' \
    'sdk-version="VST 3.7.12"' \
    'email=""' \
    'n_inputs="2"' \
    'n_outputs="2"' \
    'n_aux_inputs="1"' \
    'n_aux_outputs="0"' \
    'n_midi_inputs="0"' \
    'n_midi_outputs="0"'; do
    if ! grep -qF -- "$expected" <<< "$info"; then
        echo "missing: $expected"
        status=1
    fi
done
exit $status
