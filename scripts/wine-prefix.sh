#!/bin/sh
# Creates and sets up a Wine prefix for the tests, once.
#   wine-prefix.sh DIR      create DIR if it is not ready yet
#   wine-prefix.sh DIR -k   shut down that prefix's wineserver
# Set-up steps live in scripts/prefix.d/*.sh; each runs with WINEPREFIX set
# and KORA_SOURCE_DIR naming the source tree.
set -e
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$prefix"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ "$2" = "-k" ]; then
  [ -d "$prefix" ] && wineserver -k 2>/dev/null || true
  exit 0
fi
[ -f "$prefix/.kora-ready" ] && exit 0
mkdir -p "$prefix"
# One creator at a time: tests start in parallel.
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.kora-ready" ] && exit 0
# A prefix is usable once its services (the mount manager among them, which
# gives the drive letters) are registered; a first boot that comes up
# without them is started over.
tries=0
while :; do
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  if grep -q MountMgr "$prefix/system.reg" 2>/dev/null && [ -e "$prefix/dosdevices/c:" ]; then
    break
  fi
  tries=$((tries + 1))
  if [ "$tries" -ge 3 ]; then
    echo "wine-prefix.sh: $prefix did not come up complete" >&2
    exit 1
  fi
  wineserver -k 2>/dev/null || true
  find "$prefix" -mindepth 1 -delete
done
export KORA_SOURCE_DIR="$(dirname "$here")"
for step in "$here"/prefix.d/*.sh; do
  [ -f "$step" ] || continue
  sh "$step"
done
wineserver -w
touch "$prefix/.kora-ready"
