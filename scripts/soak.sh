#!/bin/sh
# Long runs of the model-based random tests (TString, TBuffer, URL
# splitting), which CI runs in a short form.
#   scripts/soak.sh [SEED] [ITERATIONS] [ARCH...]
# SEED defaults to the current time, ITERATIONS to 1000000, ARCH to
# "i686 x86_64". Prints the seed first: a failure replays with the same
# seed. Exit status non-zero on any failure.
set -eu
. "$(dirname "$0")/common.sh"
seed=${1:-$(date +%s)}
iterations=${2:-1000000}
if [ $# -gt 2 ]; then shift 2; else set -- i686 x86_64; fi
echo "soak: seed $seed, $iterations iterations"
status=0
for arch in "$@"; do
  kora_configure "$arch"
  cmake --build "$KORA_BUILD/$arch" -j "$KORA_JOBS" --target reliability_model >/dev/null
  echo "== $arch"
  if ! "$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/$arch/wineprefix" \
       "$KORA_BUILD/$arch/bin/reliability_model.exe" --seed="$seed" --iterations="$iterations"; then
    status=1
  fi
  kora_wine_stop "$arch"
done
exit $status
