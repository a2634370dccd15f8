#!/bin/sh
# Builds the i686 tree in Release and runs every benchmark under Wine. Each
# line is one figure, a ratio measured side by side in the same run.
set -eu
. "$(dirname "$0")/common.sh"
kora_install
KORA_BUILD=${KORA_BUILD_BENCH:-$KORA_ROOT/build-bench}
kora_configure i686 -DCMAKE_BUILD_TYPE=Release -DKORA_BUILD_TESTS=ON
kora_build i686
# The HTTP benchmark talks to the loopback test server, started here and
# stopped by its own pid.
http_state=$KORA_BUILD/i686/httpserver
python3 "$KORA_ROOT/tests/http/server.py" start "$http_state" >/dev/null
export KORA_HTTP_STATE="$http_state"
trap 'python3 "$KORA_ROOT/tests/http/server.py" stop "$http_state"; kora_wine_stop i686' EXIT
for b in "$KORA_BUILD"/i686/bin/*_bench.exe; do
  [ -f "$b" ] || continue
  echo "== $(basename "$b" .exe)"
  "$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/i686/wineprefix" "$b"
done
