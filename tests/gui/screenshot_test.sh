#!/usr/bin/env bash
# Runs screenshot.sh and checks its pictures: each as large as its screen,
# and showing a window (many colours, not a blank screen).
#   tests/gui/screenshot_test.sh BUILD_DIR
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mktemp -d /tmp/orvane-shots-test.XXXXXX)"
trap 'rm -rf "$OUT"' EXIT
"$HERE/screenshot.sh" "$1" "$OUT" >/dev/null
status=0
for shot in window-1024x768 full-1024x768 window-1920x1080 full-1920x1080; do
    read -r width height colours <<<"$(identify -format '%w %h %k' "$OUT/$shot.png")"
    expected="${shot#*-}"
    if [ "${width}x${height}" != "$expected" ] || [ "$colours" -lt 64 ]; then
        echo "$shot.png: ${width}x${height} with $colours colours" >&2
        status=1
    fi
done
exit $status
