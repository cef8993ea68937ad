#!/usr/bin/env bash
# Shows the program as a user first sees it, under a virtual display with a
# window manager (xfwm4 or openbox, when installed), and keeps screenshots to look
# at: for each screen size, the window at its first-start size and the
# window filling the screen, then a tour of the window driven through its
# commands (every view, a station's texts and the spectrum moving while
# other views show, the log and caption hidden, the tray and Operation
# menus, every dialog at its default size, stations added to a maximised
# window), and the web navigator on a served page; a returning user's
# station list, some of whose stations ran when the program was closed.
# Then every view after the window was closed maximised and after the log
# was dragged up; the window at its smallest size, under a dark palette,
# and at twice the scale on a large screen.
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
unset QT_QPA_PLATFORM QT_SCALE_FACTOR
# In an address sanitizer build: the X11 and GL libraries Qt loads are
# unloaded at exit (and with each module regsvr unloads), so LeakSanitizer
# would count their own allocations, no longer traceable; and the web
# engine's library frees some objects through a base of another size.
# Neither is ours; leaks are the other tests' job.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:new_delete_type_mismatch=0"
# The web engine's sandbox cannot run as root; the tours' pages are their
# own, served on 127.0.0.1.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# A fresh registry with the modules.
. "$ROOT/tests/gui/fresh_registry.sh"
register() { fresh_registry "$1"; }

# Runs a command on a virtual screen of SIZE, with a window manager: Xfce's
# (it honours what windows ask for, as GNOME's and KDE's do), else openbox
# (which gives every dialog minimise and maximise buttons whatever it asks).
on_screen() {
    local size="$1"
    shift
    xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
        if command -v xfwm4 >/dev/null; then xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
        elif command -v openbox >/dev/null; then openbox --sm-disable >/dev/null 2>&1 &
        fi
        # Windows come once the manager has taken the screen.
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
            command -v xfwm4 openbox >/dev/null || break
            sleep 0.1
        done
        "$@"' _ "$@"
}

# One shot of the program itself: the window at its stored placement (none:
# the first start), the screen grabbed once it shows.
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
    on_screen "$size" bash -c '
        "$1" & program=$!
        sleep 4
        import -window root "$2"
        kill "$program"
        wait "$program"' _ "$PROGRAM" "$OUT/$name.png"
    echo "$OUT/$name.png"
}

# The shell's tour with its arguments after the suffix, in the registry
# there is; tour makes a fresh one first.
tour_again() {
    local size="$1" suffix="$2"
    shift 2
    [ -x "$BUILD/tests/gui/shell_tour" ] || return 0
    # Run as root as a user would: nothing said about the web engine's
    # sandbox, which the program turns off itself.
    on_screen "$size" env -u QTWEBENGINE_DISABLE_SANDBOX "$BUILD/tests/gui/shell_tour" "$OUT" "$suffix" "$@"
}
tour() {
    register "tour-$2"
    tour_again "$@"
}

for size in 1024x768 1920x1080; do
    width="${size%x*}" height="${size#*x}"
    shoot "$size" "window-$size" ""
    shoot "$size" "full-$size" "0 0 $width $height"
    tour "$size" "$size"
    if [ -x "$BUILD/tests/views/navigator/navigator_tour" ]; then
        register "navigator-$size"
        on_screen "$size" "$BUILD/tests/views/navigator/navigator_tour" "$OUT" "$size" \
            2>"$SANDBOX/navigator-$size.log" ||
            { echo "screenshot: the navigator tour failed:" >&2; grep navigator_tour "$SANDBOX/navigator-$size.log" >&2; }
    fi
    if [ -x "$BUILD/tests/views/radio/radio_tour" ]; then
        register "radio-$size"
        on_screen "$size" "$BUILD/tests/views/radio/radio_tour" "$OUT" "$size"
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
        printf '<Description>Radio Caroline %d Flashback Gold</Description><Bitrate>128</Bitrate>' $((i * 31))
        # The first two ran when the program was closed (they show at
        # rest); the third finished before (it keeps its texts).
        case "$i" in
            1) printf '<Status>Play</Status><Size>2311 K</Size><TrackInfo>Artist - Playing When Closed</TrackInfo>' ;;
            2) printf '<Status>Record/Play</Status><Size>815 K</Size><TrackInfo>Artist - Recording</TrackInfo>' ;;
            3) printf '<Status>Finished</Status><Size>5120 K</Size><TrackInfo>Led Zeppelin - Kashmir</TrackInfo>' ;;
            *) printf '<Status/><Size/><TrackInfo/>' ;;
        esac
        printf '<Genre>Oldies and Sixties Pop</Genre><ID>%d</ID></Location>\n' "$i"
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
# Layouts a user leaves behind: quit while maximised, or with the log
# dragged up to two thirds of the window in the Radio view; at the next
# start every view as the window comes back, and at its smallest.
for layout in quit-maximised drag-log; do
    register "layout-$layout"
    tour_again 1366x768 "$layout" "--$layout"
    tour_again 1366x768 "after-$layout" --views
    tour_again 1366x768 "after-$layout-minimum" --minimum
done
# Dialogs driven by keys as a keyboard sends them: each default button with
# the focus, the schedule's advanced page reached by page keys, Add Location
# after a long address, the burn dialog's labels with their keys.
if [ -x "$BUILD/tests/gui/gui_real_keys_tests" ] && command -v xdotool >/dev/null; then
    ORVANE_KEYS_SHOTS="$OUT" QT_QPA_PLATFORM=xcb on_screen 1024x768 "$BUILD/tests/gui/gui_real_keys_tests" \
        >"$SANDBOX/keys.log" 2>&1 || { echo "screenshot: the keys tour failed:" >&2; grep -E "Failure|FAILED" "$SANDBOX/keys.log" >&2 || true; }
    ls "$OUT"/*-keys.png 2>/dev/null || true
fi
# Every view at the smallest size the window allows; a dark palette on a
# laptop's screen; twice the scale on a large screen.
tour 1366x768 minimum --minimum
tour 1366x768 dark --dark
export QT_SCALE_FACTOR=2
tour 2560x1440 scale2
unset QT_SCALE_FACTOR

# A window left maximised on a large screen started on a small one, alone and
# with Options over it; then "System Tray" with a tray running (trayer), the
# window with its minimise button beside the tray's icon. Driven by keys.
if command -v xdotool >/dev/null && command -v trayer >/dev/null; then
    for name in from-large tray-only; do
        register "desktop-$name"
        printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Tip]\n"StartUp"=dword:00000001\n' >>"$ORVANE_REGISTRY"
        if [ "$name" = from-large ]; then
            printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Settings]\n' >>"$ORVANE_REGISTRY"
            printf '"wndpl.rcNormalPosition.%s"=dword:%08x\n' left 0 top 24 right 1920 bottom 1080 >>"$ORVANE_REGISTRY"
        else
            printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Options]\n"DisplayType"=dword:00000000\n' \
                >>"$ORVANE_REGISTRY"
        fi
        on_screen 1024x768 bash -c '
            tray=""
            if [ "$3" = tray-only ]; then
                trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
                    --SetDockType true --SetPartialStrut true >/dev/null 2>&1 &
                tray=$!
            fi
            "$1" & program=$!
            sleep 4
            import -window root "$2/desktop-$3-1024x768.png"
            if [ "$3" = from-large ]; then
                xdotool key ctrl+p
                sleep 1
                import -window root "$2/desktop-$3-options-1024x768.png"
            fi
            kill "$program" $tray
            wait "$program"' _ "$PROGRAM" "$OUT" "$name"
        echo "$OUT/desktop-$name-1024x768.png"
    done
fi
