#!/usr/bin/env bash
# Shows the scheduler's dialogs on a virtual screen and saves pictures of
# them to a folder (default: a new temporary one) to look at.
#   tests/views/scheduler/look.sh [FOLDER]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="${ORVANE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$(mktemp -d)}"
mkdir -p "$OUT"
cmake --build "$BUILD" --target scheduler_dialog_look scheduler_view_look >/dev/null
xvfb-run -a -s '-screen 0 1024x768x24' bash -c "
    '$BUILD/tests/views/scheduler/scheduler_dialog_look' '$OUT' &
    sleep 2.5
    import -window root '$OUT/screen.png'
    wait
    '$BUILD/tests/views/scheduler/scheduler_view_look' '$OUT' &
    sleep 2.5
    import -window root '$OUT/screen-view.png'
    sleep 1.5
    import -window root '$OUT/screen-refused.png'
    wait"
echo "pictures in $OUT"
