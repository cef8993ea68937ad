#!/usr/bin/env bash
# Shows the program as a user first sees it, under a virtual display, and
# keeps screenshots to look at: for each screen size, the window at its
# first-start size and the window filling the screen, then a tour of the
# window driven through its commands (every view, a station's texts and the
# spectrum moving, the log and caption hidden, the About box), and the web
# navigator on a served page (its links, a pop-up tab, the busy animation).
#   tests/gui/screenshot.sh [BUILD_DIR] [OUT_DIR]
# BUILD_DIR defaults to build/, OUT_DIR to a new temporary folder. Needs
# xvfb-run and import (imagemagick). Uses a private registry and home.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
OUT="${2:-$(mktemp -d /tmp/orvane-shots.XXXXXX)}"
mkdir -p "$OUT"
for tool in xvfb-run import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (./setup installs it)" >&2; exit 2; }
done
PROGRAM="$BUILD/program/orvane"
[ -x "$PROGRAM" ] || { echo "screenshot: $PROGRAM is not built" >&2; exit 2; }

SANDBOX="$(mktemp -d /tmp/orvane-shot-home.XXXXXX)"
trap 'rm -rf "$SANDBOX"' EXIT
export ORVANE_HOME="$SANDBOX" XDG_CONFIG_HOME="$SANDBOX" XDG_RUNTIME_DIR="$SANDBOX/run" ORVANE_AUDIO=null
mkdir -m 700 "$SANDBOX/run"
# The desktop's music folder, where the record folder is made.
printf 'XDG_MUSIC_DIR="%s/Music"\n' "$SANDBOX" >"$SANDBOX/user-dirs.dirs"
unset QT_QPA_PLATFORM
# In an address sanitizer build: the X11 and GL libraries Qt loads are
# unloaded at exit (and with each module regsvr unloads), so LeakSanitizer
# would count their own allocations, no longer traceable; and the web
# engine's library frees some objects through a base of another size.
# Neither is ours; leaks are the other tests' job.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:new_delete_type_mismatch=0"
# The web engine's sandbox cannot run as root; the tours' pages are their
# own, served on 127.0.0.1.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# One shot: a fresh registry with the modules, the window at its stored
# placement (none: the first start), the screen grabbed once it shows.
register() {
    export ORVANE_REGISTRY="$SANDBOX/$1.reg"
    rm -f "$ORVANE_REGISTRY"
    for module in engine/tapline/libtapline.so servers/capturehub/libcapturehub.so \
                  servers/forkline/libforkline.so servers/tagprobe/libtagprobe.so \
                  analyzer/libpagetools.so controls/vectorstage/libvectorstage.so \
                  controls/streameditor/libcutdesk.so; do
        "$BUILD/platform/com/regsvr/regsvr" -s "$BUILD/$module" >/dev/null
    done
}

shoot() {
    local size="$1" name="$2" placement="$3"
    register "$name"
    if [ -n "$placement" ]; then
        read -r left top right bottom <<<"$placement"
        printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Settings]\n' >>"$ORVANE_REGISTRY"
        for key in left top right bottom; do
            printf '"wndpl.rcNormalPosition.%s"=dword:%08x\n' "$key" "${!key}" >>"$ORVANE_REGISTRY"
        done
    fi
    xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
        "$1" & program=$!
        sleep 4
        import -window root "$2"
        kill "$program"
        wait "$program"' _ "$PROGRAM" "$OUT/$name.png"
    echo "$OUT/$name.png"
}

for size in 1024x768 1920x1080; do
    width="${size%x*}" height="${size#*x}"
    shoot "$size" "window-$size" ""
    shoot "$size" "full-$size" "0 0 $width $height"
    if [ -x "$BUILD/tests/gui/shell_tour" ]; then
        register "tour-$size"
        # Run as root as a user would: nothing said about the web engine's
        # sandbox, which the program turns off itself.
        xvfb-run -a -s "-screen 0 ${size}x24" env -u QTWEBENGINE_DISABLE_SANDBOX \
            "$BUILD/tests/gui/shell_tour" "$OUT" "$size"
    fi
    if [ -x "$BUILD/tests/views/navigator/navigator_tour" ]; then
        register "navigator-$size"
        xvfb-run -a -s "-screen 0 ${size}x24" "$BUILD/tests/views/navigator/navigator_tour" "$OUT" "$size" \
            2>"$SANDBOX/navigator-$size.log" ||
            { echo "screenshot: the navigator tour failed:" >&2; grep navigator_tour "$SANDBOX/navigator-$size.log" >&2; }
    fi
    if [ -x "$BUILD/tests/views/radio/radio_tour" ]; then
        register "radio-$size"
        xvfb-run -a -s "-screen 0 ${size}x24" "$BUILD/tests/views/radio/radio_tour" "$OUT" "$size"
    fi
done

# A returning user's station list at the first-start size and maximised:
# stations on local ports with long names, opened at the top with columns
# that show their addresses and names whole.
stations() {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<PlayList ver="1.0">\n'
    for i in $(seq 1 40); do
        printf '<Location TrackRecognition="1" Rating="%d" RunCount="%d"><URL>http://127.0.0.1:4%04d/stream%d</URL>' \
            $((i % 6)) $((i * 3)) $((i * 37)) "$i"
        printf '<Description>Radio Caroline %d Flashback Gold</Description><Bitrate>128</Bitrate><Status/>' $((i * 31))
        printf '<Size/><TrackInfo/><Genre>Oldies and Sixties Pop</Genre><ID>%d</ID></Location>\n' "$i"
    done
    printf '</PlayList>\n'
}
for size in 1024x768 1920x1080; do
    width="${size%x*}" height="${size#*x}"
    for shot in "stations-window-$size|" "stations-full-$size|0 0 $width $height"; do
        home="$SANDBOX/${shot%%|*}"
        mkdir -p "$home"
        stations >"$home/radios.xml"
        ORVANE_HOME="$home" shoot "$size" "${shot%%|*}" "${shot#*|}"
    done
done
