#!/usr/bin/env bash
# Takes two pictures, a quarter second apart, of the equalizer dialog and the
# navigator's busy animation under Xvfb, into $1 (default: look/ in the build
# folder). The pictures are for looking at, not for the tree.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
BUILD="${ORVANE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/look}"
cmake --build "$BUILD" --target equalizer_look
mkdir -p "$OUT"
xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
    QT_QPA_PLATFORM=xcb "$1" > "$2/equalizer_look.log" 2>&1 < <(sleep 60) &
    program=$!
    for _ in $(seq 200); do grep -q ready "$2/equalizer_look.log" && break; sleep 0.1; done
    import -window root "$2/equalizer-and-busy-1.png"
    sleep 0.25
    import -window root "$2/equalizer-and-busy-2.png"
    kill "$program"
    wait "$program" || true
' look "$BUILD/tests/views/equalizer/look/equalizer_look" "$OUT"
echo "look.sh: pictures in $OUT"
