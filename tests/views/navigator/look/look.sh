#!/usr/bin/env bash
# Takes pictures of the program's window with the web navigator under Xvfb
# (a served page of stream links, then the page's pop-up in a second tab
# with the busy animation over its link list) into $1 (default: look/ in
# the build folder), at 1024x768 and at 1920x1080. The pictures are for
# looking at, not for the tree.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
BUILD="${ORVANE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/look}"
cmake --build "$BUILD" --target navigator_look
mkdir -p "$OUT"
# The web engine will not start as root with its sandbox; the pages here
# are the look's own, served on 127.0.0.1.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
for size in 1024x768 1920x1080; do
    xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
        exec 3> >(QT_QPA_PLATFORM=xcb "$1" > "$2/navigator_look.log" 2>&1; echo done >> "$2/navigator_look.log")
        # Answers each "ready" once its picture is taken.
        shots=0
        for _ in $(seq 900); do
            count=$(grep -c "^ready" "$2/navigator_look.log" || true)
            if [ "$count" -gt "$shots" ]; then
                name=$(grep "^ready" "$2/navigator_look.log" | sed -n "${count}p" | cut -d" " -f2)
                import -window root "$2/navigator-$name-$3.png"
                shots=$count
                echo >&3
            fi
            grep -q "^done" "$2/navigator_look.log" && break
            sleep 0.1
        done
        exec 3>&-
    ' look "$BUILD/tests/views/navigator/look/navigator_look" "$OUT" "$size"
done
echo "look.sh: pictures in $OUT"
