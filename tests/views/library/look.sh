#!/usr/bin/env bash
# Shows the Library view on a virtual screen and saves a picture of it to a
# folder (default: a new temporary one) to look at; with "burn", the CD
# writing dialog open over it.
#   tests/views/library/look.sh [FOLDER] [burn]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="${ORVANE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$(mktemp -d)}"
SHOW="${2:-}"
mkdir -p "$OUT"
cmake --build "$BUILD" --target library_look cutdesk tagprobe tapline >/dev/null
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
ORVANE_AUDIO=null xvfb-run -a -s '-screen 0 1024x768x24' bash -c "
    '$BUILD/tests/views/library/library_look' '$WORK' 12 $SHOW &
    sleep 9
    import -window root '$OUT/library$SHOW.png'
    wait"
echo "picture in $OUT/library$SHOW.png"
