#!/usr/bin/env bash
# Runs Corvane in a headless Ardour session (tests/ardour/corvane_session.lua) for one
# format and one track set-up, with the bundles installed where Ardour looks for them in a
# home of its own; fails when any check fails.
#   tests/run-ardour-session.sh vst3|lv2 stereo|sidechain|mono VST3_BUNDLE LV2_BUNDLE
set -euo pipefail
format="$1" setup="$2" vst3="$3" lv2="$4"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
# JUCE inside the plug-in falls back to ":0.0" without DISPLAY, which may be the private
# server of a test running beside this one.
export DISPLAY="${DISPLAY:-:9999}"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$XDG_CONFIG_HOME/ardour7/scripts"
cp -r "$vst3" "$HOME/.vst3/"
cp -r "$lv2" "$HOME/.lv2/"
export LV2_PATH="$HOME/.lv2"
cp "$here/ardour/corvane_pair_source.lua" "$here/ardour/corvane_meter.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

# Ardour loads a VST3 only once its scanner has indexed it, after a first session has made
# Ardour's configuration and found the bundle.
echo "create_session (\"$tmp/first\", \"first\", 48000) close_session ()" >"$tmp/configure.lua"
timeout 120 ardour7-lua "$tmp/configure.lua" >/dev/null 2>&1
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/$(basename "$vst3")"

status=0
output="$(CORVANE_FORMAT="$format" CORVANE_SETUP="$setup" CORVANE_SESSION_DIR="$tmp/session" \
    timeout --kill-after=10 240 ardour7-lua "$here/ardour/corvane_session.lua" 2>&1)" || status=$?
echo "$output" | grep -E '^(pass|FAIL) ' || true
if [ $status -ne 0 ]; then
    echo "$output" | tail -n 20
    echo "ardour7-lua ended with status $status"
    exit 1
fi
echo "$output" | grep -q '^pass ' || { echo "$output" | tail -n 20; echo "no check ran"; exit 1; }
! echo "$output" | grep -q '^FAIL '
