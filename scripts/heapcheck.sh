#!/bin/sh
# The whole test suite once more under Wine's heap checking
# (WINEDEBUG=warn+heap): any heap warning or error (a block freed twice, a
# write past a block, a bad pointer handed to free) fails the run, as does
# any failing test.
#   scripts/heapcheck.sh [ARCH...]      (default: i686 x86_64; trees built)
# Under heap checking Wine delays the reuse of freed blocks, so the cases
# that count live blocks or heap bytes (the leak accounting) cannot hold
# there; they are left to the normal run (scripts/test.sh), which runs them.
# One warning is not a fault: "allocate_region Could not allocate" reports
# a block too large for the address space being refused, which the tests of
# impossible growth ask for on purpose.
set -eu
. "$(dirname "$0")/common.sh"
[ $# -gt 0 ] || set -- i686 x86_64
accounting='-*NothingLeaks*:Leaks.*:WithServer.TenThousand*'
status=0
for arch in "$@"; do
  dir=$KORA_BUILD/$arch
  log=$dir/heapcheck.log
  echo "== $arch: tests under WINEDEBUG=warn+heap"
  if ! (cd "$dir" && WINEDEBUG=warn+heap GTEST_FILTER="$accounting" \
        ctest -j "$KORA_JOBS" -V) >"$log" 2>&1; then
    grep -a -E '\*\*\*Failed|tests passed' "$log" >&2 || true
    echo "heapcheck: $arch: tests failed under heap checking (log: $log)" >&2
    status=1
  fi
  grep -a -E '(warn|err):heap:' "$log" |
    grep -a -v 'warn:heap:allocate_region Could not allocate' >"$log.heap" || true
  warnings=$(wc -l <"$log.heap")
  if [ "$warnings" != 0 ]; then
    head -20 "$log.heap" >&2
    echo "heapcheck: $arch: $warnings heap warning(s) (log: $log)" >&2
    status=1
  else
    echo "heapcheck: $arch: no heap warnings"
  fi
  kora_wine_stop "$arch"
done
exit $status
