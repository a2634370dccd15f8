#!/bin/sh
# Runs a Windows program under Wine in the build tree's own prefix.
#   wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The prefix is created (and set up by scripts/prefix.d/*.sh) on first use.
set -e
if [ "$1" = "--prefix" ]; then
  WINEPREFIX=$2
  shift 2
fi
: "${WINEPREFIX:?wine-run.sh: no --prefix and no WINEPREFIX}"
export WINEPREFIX
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
"$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX"
exec wine "$@"
