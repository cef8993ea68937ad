#!/usr/bin/env bash
# Runs screenshot.sh and checks its pictures: each as large as its screen,
# and showing a window (many colours, not a blank screen), for the first
# start, the tours (a station's state across views, stations added, every
# view from layouts left maximised and with the log dragged up) and the
# window at its smallest size, in the dark and at twice the scale.
#   tests/gui/screenshot_test.sh BUILD_DIR
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mktemp -d /tmp/orvane-shots-test.XXXXXX)"
trap 'rm -rf "$OUT"' EXIT
"$HERE/screenshot.sh" "$1" "$OUT" >/dev/null
status=0
check() {
    local shot="$1" expected="$2"
    if [ ! -f "$OUT/$shot.png" ]; then
        echo "$shot.png was not taken" >&2
        status=1
        return
    fi
    read -r width height colours <<<"$(identify -format '%w %h %k' "$OUT/$shot.png")"
    if [ "${width}x${height}" != "$expected" ] || [ "$colours" -lt 64 ]; then
        echo "$shot.png: ${width}x${height} with $colours colours" >&2
        status=1
    fi
}
for shot in window-1024x768 full-1024x768 window-1920x1080 full-1920x1080; do
    check "$shot" "${shot#*-}"
done
for view in radio library search scheduler navigator; do
    check "view-$view-minimum" 1366x768
    check "view-$view-dark" 1366x768
    check "view-$view-scale2" 2560x1440
done
for dialog in about options-play tip-of-the-day equalizer equalizer-presets help-no-browser file-open file-save-as burn; do
    check "$dialog-1024x768" 1024x768
done
for shot in status-navigator status-library status-scheduler columns-added; do
    check "$shot-1920x1080" 1920x1080
done
for layout in quit-maximised drag-log; do
    for view in radio library search scheduler navigator; do
        check "view-$view-after-$layout" 1366x768
        check "view-$view-after-$layout-minimum" 1366x768
    done
done
if command -v xdotool >/dev/null; then
    for shot in default-focused-options default-focused-add-station default-focused-schedule-entry \
                default-focused-burn default-focused-tip-of-the-day schedule-advanced-by-page-keys \
                add-station-after-a-long-address burn-labels; do
        check "$shot-keys" 1024x768
    done
fi
for shot in desktop-from-large desktop-from-large-options desktop-tray-only; do
    check "$shot-1024x768" 1024x768
done
exit $status
