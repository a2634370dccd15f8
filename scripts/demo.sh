#!/bin/sh
# Builds the library (i686) and runs the demo under Wine. The HTTP part talks
# to the loopback test server, started here and stopped by its own pid.
set -eu
. "$(dirname "$0")/common.sh"
kora_install
kora_configure i686
kora_build i686
http_state=$KORA_BUILD/i686/httpserver-demo
python3 "$KORA_ROOT/tests/http/server.py" start "$http_state" >/dev/null
trap 'python3 "$KORA_ROOT/tests/http/server.py" stop "$http_state"; kora_wine_stop i686' EXIT
KORA_DEMO_HTTP_PORT=$(sed -n 's/^plain=//p' "$http_state/ports")
export KORA_DEMO_HTTP_PORT
"$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/i686/wineprefix" \
  "$KORA_BUILD/i686/bin/demo.exe"
