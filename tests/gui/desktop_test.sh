#!/usr/bin/env bash
# The program on a desktop as a user meets it: under a virtual display with
# a window manager (Xfce's, and openbox where said) and a tray (trayer),
# driven by real X events (xdotool), with the windows' states read as the
# window manager keeps them (xprop, xwininfo).
# - A window maximised by its title button or the window manager's key and
#   closed so keeps its normal rectangle; restored at the next start it
#   takes it again.
# - A rectangle stored on a large screen and brought to a small one: the
#   window, and Options centred on it, stay on the screen.
# - The equalizer, dragged by its title strip, comes back where it was left
#   in the same run and the next, and onto a smaller screen.
# - "System Tray" with a tray running: a normal window with its minimise
#   button; minimising hides it to the tray, whose icon and menu bring it
#   back; left out of the task bar where the window manager still lets it
#   be minimised (openbox; Xfce's takes the button from such a window, so
#   there it keeps its task-bar button while it shows). Without a tray it
#   stays minimised in the task bar.
#   tests/gui/desktop_test.sh BUILD_DIR [CASE...]
# CASE is one of maximised, small-screen, corner, equalizer, tray-xfwm4,
# tray-openbox, no-tray (all by default). Needs xvfb-run, xfwm4, openbox,
# trayer, xdotool, xprop and xwininfo.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$(cd "${1:?usage: desktop_test.sh BUILD_DIR [CASE...]}" && pwd)"
shift
PROGRAM="$BUILD/program/orvane"
ALL_CASES=(maximised small-screen corner equalizer tray-xfwm4 tray-openbox no-tray)
# A bound on every wait, in tenths of a second.
BOUND=150

# --- Inside a session: the window manager runs; one case is played. -----------

fail() {
    echo "FAIL [$CASE]: $*" >&2
    echo 1 >"$SANDBOX/failed"
}

# Polls a command until it succeeds, within the bound.
wait_until() {
    local tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -le "$BOUND" ] || return 1
        sleep 0.1
    done
}

# A window's rectangle on the screen: "x y width height".
rect_of() {
    # (xwininfo without a window would wait for a click.)
    [ -n "$1" ] || { echo "none"; return 1; }
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# The window manager's frame around a window.
frame_of() {
    local window="$1" parent root
    root="$(xwininfo -root | awk '/Window id/{print $4}')"
    while parent="$(xwininfo -children -id "$window" | awk '/Parent window id/{print $4}')" &&
        [ -n "$parent" ] && [ "$((parent))" != "$((root))" ]; do
        window="$parent"
    done
    echo "$window"
}

# The rectangle lies inside the screen.
on_screen() {
    local x y w h
    read -r x y w h <<<"$1"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$SCREEN_W" ] && [ $((y + h)) -le "$SCREEN_H" ]
}

has_state() { xprop -id "$1" _NET_WM_STATE | grep -q "$2"; }
is_mapped() { xwininfo -id "$1" | grep -q "IsViewable"; }
is_withdrawn() { ! is_mapped "$1" && ! xprop -id "$1" WM_STATE | grep -q -E "Normal|Iconic"; }

start_program() {
    "$PROGRAM" >>"$SANDBOX/program.log" 2>&1 &
    PROGRAM_PID=$!
    MAIN=""
    local tries=0
    until MAIN="$(xdotool search --onlyvisible --name ' - Orvane$' 2>/dev/null | head -1)" && [ -n "$MAIN" ]; do
        tries=$((tries + 1))
        [ "$tries" -le "$BOUND" ] || { fail "the main window did not show"; return 1; }
        sleep 0.1
    done
    # Framed and settled by the window manager, and the splash gone: it
    # takes the first click or key while it shows.
    wait_until xprop -id "$MAIN" WM_STATE
    wait_until splash_gone || fail "the splash stayed"
    sleep 0.5
}

splash_gone() {
    local window
    for window in $(xdotool search --onlyvisible --class orvane 2>/dev/null); do
        xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_SPLASH && return 1
    done
    return 0
}

activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }

quit_program() {
    activate "$MAIN"
    xdotool key --clearmodifiers ctrl+q
    local tries=0
    while kill -0 "$PROGRAM_PID" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt "$BOUND" ]; then
            fail "the program did not end on Ctrl+Q"
            kill "$PROGRAM_PID"
            break
        fi
        sleep 0.1
    done
    wait "$PROGRAM_PID" || true
}

# A stored integer of the profile: stored SECTION NAME.
stored() {
    awk -v section="[HKEY_CURRENT_USER\\\\Software\\\\Quellix\\\\Orvane\\\\$1]" -v name="\"$2\"" '
        $0 == section {inside=1; next} /^\[/ {inside=0}
        inside && index($0, name "=dword:") == 1 {print substr($0, length(name) + 8)}' "$ORVANE_REGISTRY" |
        tail -1 | { read -r hex && echo $((16#$hex)) || true; }
}
# The stored normal rectangle of a section as "x y width height".
stored_rect() {
    local left top right bottom
    left="$(stored "$1" wndpl.rcNormalPosition.left)"
    top="$(stored "$1" wndpl.rcNormalPosition.top)"
    right="$(stored "$1" wndpl.rcNormalPosition.right)"
    bottom="$(stored "$1" wndpl.rcNormalPosition.bottom)"
    echo "$left $top $((right - left)) $((bottom - top))"
}
store() {
    printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\%s]\n' "$1" >>"$ORVANE_REGISTRY"
    shift
    while [ $# -gt 1 ]; do
        printf '"%s"=dword:%08x\n' "$1" "$2" >>"$ORVANE_REGISTRY"
        shift 2
    done
}

# A title button of the main window, counted from the right (1 close,
# 2 maximise, 3 minimise in Xfce's default theme), pressed with the mouse.
press_title_button() {
    local x y w h
    read -r x y w h <<<"$(rect_of "$(frame_of "$MAIN")")"
    xdotool mousemove $((x + w - 15 - 23 * ($1 - 1))) $((y + 14))
    sleep 0.2
    xdotool click 1
}

case_maximised() {
    start_program || return
    has_state "$MAIN" SKIP_TASKBAR && fail "a task-bar window is left out of the task bar"
    local normal
    normal="$(rect_of "$MAIN")"
    activate "$MAIN"
    press_title_button 2
    wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "the maximise button did not maximise"
    quit_program
    [ "$(stored_rect Settings)" = "$normal" ] || fail "stored $(stored_rect Settings), the window had $normal"
    [ "$(stored Settings wndpl.showCmd)" = 3 ] || fail "not stored as maximised"

    # Restored by the window manager: the rectangle it had; maximised by
    # the window manager's key and closed: the same again.
    start_program || return
    wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "not maximised again at the start"
    activate "$MAIN"
    xdotool key --clearmodifiers alt+F10
    wait_until bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q MAXIMIZED" || fail "not restored by Alt+F10"
    sleep 0.5
    [ "$(rect_of "$MAIN")" = "$normal" ] || fail "restored to $(rect_of "$MAIN"), not $normal"
    activate "$MAIN"
    xdotool key --clearmodifiers alt+F10
    wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "Alt+F10 did not maximise"
    quit_program
    [ "$(stored_rect Settings)" = "$normal" ] || fail "after Alt+F10: stored $(stored_rect Settings), not $normal"
}

# A dialog over the main window, opened by its key: inside the screen.
# expect_dialog_on_screen WHAT KEY TITLE
expect_dialog_on_screen() {
    local what="$1" key="$2" title="$3" dialog
    activate "$MAIN"
    xdotool key --clearmodifiers "$key"
    wait_until xdotool search --onlyvisible --name "^$title\$" || { fail "$what: $title did not open"; return; }
    dialog="$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
    wait_until xprop -id "$dialog" WM_STATE
    sleep 0.5
    on_screen "$(rect_of "$(frame_of "$dialog")")" ||
        fail "$what: $title at $(rect_of "$(frame_of "$dialog")") on a ${SCREEN_W}x${SCREEN_H} screen"
    activate "$dialog"
    xdotool key --clearmodifiers Escape
    wait_until bash -c "! xdotool search --onlyvisible --name '^$title\$'" || fail "$what: $title did not close"
}

case_small-screen() {
    # Where a maximised window on a 1920x1080 screen left its rectangle.
    local show
    for show in 1 3; do
        store Settings wndpl.rcNormalPosition.left 0 wndpl.rcNormalPosition.top 24 \
            wndpl.rcNormalPosition.right 1920 wndpl.rcNormalPosition.bottom 1080 wndpl.showCmd "$show"
        start_program || return
        if [ "$show" = 3 ]; then
            wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "not maximised at the start"
            activate "$MAIN"
            xdotool key --clearmodifiers alt+F10
            wait_until bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q MAXIMIZED" || fail "not restored"
            sleep 0.5
        fi
        on_screen "$(rect_of "$(frame_of "$MAIN")")" ||
            fail "show $show: the window at $(rect_of "$(frame_of "$MAIN")") on a ${SCREEN_W}x${SCREEN_H} screen"
        expect_dialog_on_screen "show $show" ctrl+p Options
        quit_program
        on_screen "$(stored_rect Settings)" || fail "show $show: stored $(stored_rect Settings)"
    done
}

# Moved partly past the bottom right corner: the dialogs centred on the
# window stay on the screen (openbox puts a window where it asks to be).
case_corner() {
    store Settings wndpl.rcNormalPosition.left 90 wndpl.rcNormalPosition.top 90 \
        wndpl.rcNormalPosition.right 932 wndpl.rcNormalPosition.bottom 690 wndpl.showCmd 1
    start_program || return
    xdotool windowmove "$MAIN" 600 450
    wait_until bash -c "[ \"\$(xwininfo -id $MAIN | awk '/Absolute upper-left X/{print \$4}')\" = 600 ]" ||
        fail "the window was not moved into the corner: $(rect_of "$MAIN")"
    expect_dialog_on_screen corner ctrl+p Options
    expect_dialog_on_screen corner Insert "Add Location"
    quit_program
}

equalizer_window() { xdotool search --onlyvisible --name '^Equalizer$' 2>/dev/null | head -1; }
open_equalizer() {
    activate "$MAIN"
    xdotool key --clearmodifiers ctrl+e
    wait_until equalizer_window || { fail "the equalizer did not open"; return 1; }
    EQUALIZER="$(equalizer_window)"
    sleep 0.5
}

case_equalizer() {
    start_program || return
    open_equalizer || return
    local x y w h
    read -r x y w h <<<"$(rect_of "$EQUALIZER")"
    [ "$x $y" = "200 200" ] || fail "a first equalizer at $x,$y"
    # Dragged by its title strip, as the mouse does it.
    xdotool mousemove $((x + 100)) $((y + 8)) mousedown 1
    local step
    for step in $(seq 1 10); do
        xdotool mousemove $((x + 100 + step * 120)) $((y + 8 + step * 70))
        sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.5
    local dragged
    dragged="$(rect_of "$EQUALIZER")"
    [ "$dragged" = "1400 900 $w $h" ] || fail "dragged to $dragged"
    activate "$EQUALIZER"
    xdotool key --clearmodifiers Escape
    wait_until bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^Equalizer$')\" ]" ||
        fail "Escape did not close the equalizer"
    open_equalizer || return
    [ "$(rect_of "$EQUALIZER")" = "$dragged" ] || fail "reopened at $(rect_of "$EQUALIZER"), left at $dragged"
    quit_program
    [ "$(stored_rect EQSettings)" = "$dragged" ] || fail "stored $(stored_rect EQSettings), left at $dragged"
    start_program || return
    open_equalizer || return
    [ "$(rect_of "$EQUALIZER")" = "$dragged" ] || fail "next start at $(rect_of "$EQUALIZER"), left at $dragged"
    quit_program
}

case_equalizer-small() {
    start_program || return
    open_equalizer || return
    on_screen "$(rect_of "$EQUALIZER")" || fail "the equalizer at $(rect_of "$EQUALIZER") on a small screen"
    quit_program
}

# The tray's icon of the program: the window trayer holds.
tray_icon() {
    local panel icon
    panel="$(xdotool search --name '^panel$' 2>/dev/null | head -1)"
    [ -n "$panel" ] || return 1
    icon="$(xwininfo -tree -id "$panel" | awk '/"Orvane"/{print $1; exit}')"
    [ -n "$icon" ] && echo "$icon"
}
click_tray_icon() {
    local icon x y w h
    icon="$(tray_icon)" || { fail "no tray icon to click"; return 1; }
    read -r x y w h <<<"$(rect_of "$icon")"
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    sleep 0.2
    xdotool click "$1"
}

# expect_minimised_to_tray HOW COMMAND...: minimised by the command, the
# window leaves the screen for the tray.
expect_minimised_to_tray() {
    local how="$1"
    shift
    activate "$MAIN"
    "$@"
    wait_until is_withdrawn "$MAIN" || { fail "$how: not hidden to the tray"; return 1; }
}

case_tray() {
    local wm="$1"
    trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
        >/dev/null 2>&1 &
    local tray=$!
    wait_until bash -c "xwininfo -root -tree | grep -q '\"panel\"'"
    store Options DisplayType 0
    start_program || { kill "$tray"; return; }
    wait_until tray_icon || fail "no tray icon"
    xprop -id "$MAIN" _NET_WM_WINDOW_TYPE | grep -q "= _NET_WM_WINDOW_TYPE_NORMAL$" || fail "not a normal window"
    if [ "$wm" = openbox ]; then
        has_state "$MAIN" SKIP_TASKBAR || fail "openbox: not left out of the task bar"
        xprop -id "$MAIN" _NET_WM_ALLOWED_ACTIONS | grep -q MINIMIZE || fail "openbox: cannot be minimised"
        expect_minimised_to_tray "minimised" xdotool windowminimize "$MAIN"
        click_tray_icon 1
        wait_until is_mapped "$MAIN" || fail "the tray icon did not bring the window back"
        wait_until has_state "$MAIN" SKIP_TASKBAR || fail "openbox: back in the task bar after the tray"
    else
        # Xfce's window manager minimises no window left out of the task
        # bar: the window keeps its button there while it shows.
        wait_until bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q SKIP_TASKBAR" ||
            fail "left out of the task bar, where it could not be minimised"
        expect_minimised_to_tray "Alt+F9" xdotool key --clearmodifiers alt+F9
        click_tray_icon 1
        wait_until is_mapped "$MAIN" || fail "the tray icon did not bring the window back"
        sleep 0.5
        expect_minimised_to_tray "the minimise button" press_title_button 3
        # The tray's menu: its first item shows the window.
        click_tray_icon 3
        sleep 0.5
        xdotool key Down Return
        wait_until is_mapped "$MAIN" || fail "the tray menu's Show did not bring the window back"
        sleep 0.5
        # A maximised window comes back maximised.
        activate "$MAIN"
        press_title_button 2
        wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "the maximise button did not maximise"
        expect_minimised_to_tray "maximised, Alt+F9" xdotool key --clearmodifiers alt+F9
        click_tray_icon 1
        wait_until is_mapped "$MAIN" || fail "the tray icon did not bring the maximised window back"
        wait_until has_state "$MAIN" MAXIMIZED_VERT || fail "not maximised again after the tray"
        activate "$MAIN"
        press_title_button 2
        wait_until bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q MAXIMIZED" || fail "not restored"
        sleep 0.5
        # Ended from the tray while hidden: the placement stays.
        local normal
        normal="$(rect_of "$MAIN")"
        expect_minimised_to_tray "Alt+F9 again" xdotool key --clearmodifiers alt+F9
        click_tray_icon 3
        sleep 0.5
        xdotool key Up Return
        local tries=0
        while kill -0 "$PROGRAM_PID" 2>/dev/null && [ "$tries" -le "$BOUND" ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        kill -0 "$PROGRAM_PID" 2>/dev/null && fail "the tray menu's Exit did not end the program"
        [ "$(stored_rect Settings)" = "$normal" ] || fail "ended from the tray: stored $(stored_rect Settings)"
    fi
    kill -0 "$PROGRAM_PID" 2>/dev/null && quit_program
    kill "$tray" 2>/dev/null || true
}

# No tray: the window keeps its task-bar button and stays minimised there.
case_no-tray() {
    store Options DisplayType 0
    start_program || return
    has_state "$MAIN" SKIP_TASKBAR && fail "left out of the task bar without a tray"
    activate "$MAIN"
    xdotool key --clearmodifiers alt+F9
    wait_until bash -c "xprop -id $MAIN WM_STATE | grep -q Iconic" || fail "not minimised"
    sleep 0.5
    is_withdrawn "$MAIN" && fail "hidden with no tray to come back from"
    xdotool windowactivate "$MAIN" 2>/dev/null || true
    wait_until is_mapped "$MAIN"
    quit_program
}

inside() {
    # Every check says what failed and the case goes on.
    set +e
    local wm="$1"
    CASE="$2"
    SCREEN_W="$(xwininfo -root | awk '/Width:/{print $2}')"
    SCREEN_H="$(xwininfo -root | awk '/Height:/{print $2}')"
    if [ "$wm" = openbox ]; then
        openbox --sm-disable >/dev/null 2>&1 &
    else
        xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
    fi
    local manager=$!
    wait_until bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
    case "$CASE" in
        tray-*) case_tray "$wm" ;;
        *) "case_$CASE" ;;
    esac
    kill "$manager" 2>/dev/null || true
}

if [ "${1:-}" = --inside ]; then
    shift
    inside "$@"
    exit 0
fi

# --- Outside: a private home and registry, one virtual display per case. -------

for tool in xvfb-run xfwm4 openbox trayer xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "desktop_test: $tool is missing (./setup installs it)" >&2; exit 2; }
done
[ -x "$PROGRAM" ] || { echo "desktop_test: $PROGRAM is not built" >&2; exit 2; }

SANDBOX="$(mktemp -d /tmp/orvane-desktop.XXXXXX)"
trap 'rm -rf "$SANDBOX"' EXIT
export SANDBOX ORVANE_HOME="$SANDBOX" XDG_CONFIG_HOME="$SANDBOX" XDG_RUNTIME_DIR="$SANDBOX/run" ORVANE_AUDIO=null
mkdir -m 700 "$SANDBOX/run"
printf 'XDG_MUSIC_DIR="%s/Music"\n' "$SANDBOX" >"$SANDBOX/user-dirs.dirs"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

. "$HERE/fresh_registry.sh"

session() {
    local size="$1" wm="$2" case_name="$3"
    xvfb-run -a -s "-screen 0 ${size}x24" "$HERE/desktop_test.sh" "$BUILD" --inside "$wm" "$case_name"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${ALL_CASES[@]}")
for name in "${cases[@]}"; do
    echo "desktop_test: $name"
    fresh_registry "$name"
    # No tip of the day at the start.
    printf '\n[HKEY_CURRENT_USER\\Software\\Quellix\\Orvane\\Tip]\n"StartUp"=dword:00000001\n' >>"$ORVANE_REGISTRY"
    case "$name" in
        maximised) session 1920x1080 xfwm4 maximised ;;
        small-screen) session 1024x768 xfwm4 small-screen ;;
        corner) session 1024x768 openbox corner ;;
        equalizer)
            session 1920x1080 xfwm4 equalizer
            # The place left on the large screen is off a small one.
            session 1024x768 xfwm4 equalizer-small
            ;;
        tray-xfwm4) session 1024x768 xfwm4 tray-xfwm4 ;;
        tray-openbox) session 1024x768 openbox tray-openbox ;;
        no-tray) session 1024x768 xfwm4 no-tray ;;
        *) echo "desktop_test: no case $name" >&2; exit 2 ;;
    esac
done
if [ -f "$SANDBOX/failed" ]; then
    echo "desktop_test: the program's output:" >&2
    tail -n 30 "$SANDBOX/program.log" >&2 || true
    exit 1
fi
echo "desktop_test: all passed"
