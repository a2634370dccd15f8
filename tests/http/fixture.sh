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
    # A prefix made before the authority step existed gets the step now.
    if [ ! -f "$prefix/.kora-http-ca" ] || [ ! -f "$certs/server.pem" ]; then
      (
        exec 9>"$prefix.lock"
        flock 9
        if [ ! -f "$prefix/.kora-http-ca" ] || [ ! -f "$certs/server.pem" ]; then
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
