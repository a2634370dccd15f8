#!/bin/sh
# Builds the library (i686) and runs the demo under Wine.
set -eu
. "$(dirname "$0")/common.sh"
kora_install
kora_configure i686
kora_build i686
trap 'kora_wine_stop i686' EXIT
"$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/i686/wineprefix" \
  "$KORA_BUILD/i686/bin/demo.exe"
