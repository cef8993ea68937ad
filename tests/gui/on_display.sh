#!/usr/bin/env bash
# Runs a command on a virtual screen with a window manager (xfwm4, else
# openbox), as on a user's desktop: windows are given the input focus by
# the manager and keys come from the X server, so xdotool can press them.
#   tests/gui/on_display.sh [--size WxH] COMMAND [ARGS...]
set -euo pipefail

SIZE=1280x800
if [ "${1:-}" = --size ]; then
    SIZE="$2"
    shift 2
fi
for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "on_display: $tool is missing (./setup installs it)" >&2; exit 2; }
done

xvfb-run -a -s "-screen 0 ${SIZE}x24" bash -c '
    if command -v xfwm4 >/dev/null; then xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
    elif command -v openbox >/dev/null; then openbox --sm-disable >/dev/null 2>&1 &
    fi
    manager=$!
    # Windows come once the manager has taken the screen.
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    status=0
    QT_QPA_PLATFORM=xcb "$@" || status=$?
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
    exit $status' _ "$@"
