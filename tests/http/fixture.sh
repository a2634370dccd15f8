#!/bin/sh
# Starts and stops the HTTP test server of one build tree (a CTest fixture).
#   fixture.sh start BUILD_DIR   make sure the tree's Wine prefix exists with
#                                the test authority, then start the server
#                                (state in BUILD_DIR/httpserver)
#   fixture.sh stop BUILD_DIR    stop that server by its own pid
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$2
state=$build/httpserver
certs=$build/httpcerts
case $1 in
  start)
    prefix=$build/wineprefix
    "$root/scripts/wine-prefix.sh" "$prefix"
    # A prefix made before this version of the authority step gets it now.
    step_done() {
      [ "$(cat "$prefix/.kora-http-ca" 2>/dev/null)" = 2 ] && [ -f "$certs/server.pem" ]
    }
    if ! step_done; then
      (
        exec 9>"$prefix.lock"
        flock 9
        if ! step_done; then
          WINEPREFIX=$prefix KORA_HTTP_CERTS=$certs WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree=;mshtml=" sh "$root/scripts/prefix.d/50-http-ca.sh"
        fi
      )
    fi
    exec python3 "$here/server.py" start "$state" --certs "$certs"
    ;;
  stop)
    exec python3 "$here/server.py" stop "$state"
    ;;
  *)
    echo "usage: fixture.sh start|stop BUILD_DIR" >&2
    exit 2
    ;;
esac
