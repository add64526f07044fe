#!/usr/bin/env bash
# Runs a command on a private Xvfb display, for tests that need real windows.
# -noreset keeps the server's atoms when its last client leaves, and the window-manager
# atoms a bare server lacks are interned first: a JUCE program that is not a
# JUCEApplication dies with BadAtom without them.
set -euo pipefail

fdfile="$(mktemp)"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 2560x1600x24 3>"$fdfile" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fdfile"' EXIT

for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$fdfile")"

for atom in KWM_WIN_DECORATION WM_CHANGE_STATE WM_DELETE_WINDOW WM_PROTOCOLS WM_STATE \
    WM_TAKE_FOCUS _KDE_NET_WM_WINDOW_TYPE_OVERRIDE _MOTIF_WM_HINTS _NET_FRAME_EXTENTS \
    _NET_WM_ALLOWED_ACTIONS _NET_WM_MOVERESIZE _NET_WM_PING _NET_WM_STATE \
    _NET_WM_STATE_FULLSCREEN _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE \
    _NET_WM_WINDOW_TYPE_COMBO _NET_WM_WINDOW_TYPE_NORMAL _NET_WORKAREA _WIN_HINTS; do
    xprop -root -f "$atom" 8s -set "$atom" x
    xprop -root -remove "$atom"
done

# Tests that need a real window look for this, not for DISPLAY, which the test main sets.
export CORVANE_PRIVATE_DISPLAY=1

"$@"
