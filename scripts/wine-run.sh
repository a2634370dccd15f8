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
# A Windows exception in the program ends it with the exception's code
# (an access violation, 0xC0000005, gives status 5), never with a Unix
# signal. Status 139 means Wine's own process was killed by SIGSEGV, which
# happens now and then under load after the program has finished (seen
# right after a suite printed "[  PASSED  ]"): that run is repeated once,
# and its status is the one that counts. Every other status is the
# program's own.
set +e
wine "$@"
rc=$?
if [ "$rc" = 139 ]; then
  echo "wine-run.sh: Wine itself was killed by SIGSEGV; running $1 once more" >&2
  wine "$@"
  rc=$?
fi
exit "$rc"
