#!/bin/sh
# Builds the i686 tree in Release and runs every benchmark under Wine. Each
# line is one figure, a ratio measured side by side in the same run.
set -eu
. "$(dirname "$0")/common.sh"
kora_install
KORA_BUILD=${KORA_BUILD_BENCH:-$KORA_ROOT/build-bench}
kora_configure i686 -DCMAKE_BUILD_TYPE=Release -DKORA_BUILD_TESTS=ON
kora_build i686
trap 'kora_wine_stop i686' EXIT
for b in "$KORA_BUILD"/i686/bin/*_bench.exe; do
  [ -f "$b" ] || continue
  echo "== $(basename "$b" .exe)"
  "$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/i686/wineprefix" "$b"
done
