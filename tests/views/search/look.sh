#!/usr/bin/env bash
# Shows the search area after a search on a virtual screen and saves
# pictures of it to a folder (default: a new temporary one) to look at.
#   tests/views/search/look.sh [FOLDER]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="${ORVANE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$(mktemp -d)}"
mkdir -p "$OUT"
cmake --build "$BUILD" --target search_look >/dev/null
SANDBOX="$(mktemp -d)"
trap 'rm -rf "$SANDBOX"' EXIT
printf 'XDG_MUSIC_DIR="%s/Music"\n' "$SANDBOX" >"$SANDBOX/user-dirs.dirs"
env -u QT_QPA_PLATFORM ORVANE_REGISTRY="$SANDBOX/registry.reg" ORVANE_HOME="$SANDBOX" XDG_CONFIG_HOME="$SANDBOX" \
    xvfb-run -a -s '-screen 0 1280x800x24' "$BUILD/tests/views/search/search_look" "$OUT"
