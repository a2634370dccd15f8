#!/bin/sh
# Builds the i686 tree in Release and runs the benchmarks under Wine. Each
# line is one figure, a ratio measured side by side in the same run.
#   bench.sh [--plot] [NAME...]
# NAME (tbuffer, codec_levels, ...) runs only bench/NAME_bench.cpp; without
# names every benchmark runs. The codec-level benchmark writes its figures
# to build-bench/i686/codec_levels_i686.csv; --plot then draws them as
# docs/codec_speed.png (Debian's matplotlib, for /usr/bin/python3) and
# prints them, with the speed goals, as Markdown tables.
set -eu
. "$(dirname "$0")/common.sh"
plot=0
if [ "${1:-}" = "--plot" ]; then
  plot=1
  shift
  KORA_PACKAGES="$KORA_PACKAGES python3-matplotlib"
fi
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
if [ $# -gt 0 ]; then
  benches=""
  for name in "$@"; do benches="$benches $KORA_BUILD/i686/bin/${name}_bench.exe"; done
else
  benches=$(ls "$KORA_BUILD"/i686/bin/*_bench.exe)
fi
for b in $benches; do
  [ -f "$b" ] || { echo "no benchmark $b" >&2; exit 1; }
  echo "== $(basename "$b" .exe)"
  # Run from the tree's folder, where files a benchmark writes land.
  (cd "$KORA_BUILD/i686" && "$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/i686/wineprefix" "$b")
done
if [ "$plot" = 1 ]; then
  csv=$KORA_BUILD/i686/codec_levels_i686.csv
  [ -f "$csv" ] || { echo "no $csv: run the codec_levels benchmark first" >&2; exit 1; }
  /usr/bin/python3 "$KORA_ROOT/bench/plot_codec_levels.py" "$csv" "$KORA_ROOT/docs/codec_speed.png"
  echo "== codec levels: the figures and goals as Markdown (docs/codec_speed.png drawn)"
  /usr/bin/python3 "$KORA_ROOT/bench/plot_codec_levels.py" --table "$csv"
fi
