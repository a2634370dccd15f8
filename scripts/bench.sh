#!/bin/sh
# Builds the i686 tree (KORA_BENCH_ARCH=x86_64: the x86_64 one) in Release
# and runs the benchmarks under Wine. Each line is one figure, a ratio
# measured side by side in the same run.
#   bench.sh [--plot] [NAME...]
#   bench.sh --native [--quick]
# NAME (tbuffer, codec_levels, ...) runs only bench/NAME_bench.cpp; without
# names every benchmark runs. The codec-level benchmark writes its figures
# to build-bench/ARCH/codec_levels_ARCH.csv; --plot then draws them as
# docs/codec_speed.png (i686) or docs/codec_speed_x86_64.png (Debian's
# matplotlib, for /usr/bin/python3) and prints them, with the speed goals,
# as Markdown tables.
set -eu
# bench.sh --native [--quick]: the kernels natively instead (bench-native.sh).
if [ "${1:-}" = "--native" ]; then
  shift
  exec "$(dirname "$0")/bench-native.sh" "$@"
fi
. "$(dirname "$0")/common.sh"
plot=0
if [ "${1:-}" = "--plot" ]; then
  plot=1
  shift
  KORA_PACKAGES="$KORA_PACKAGES python3-matplotlib"
fi
kora_install
KORA_BUILD=${KORA_BUILD_BENCH:-$KORA_ROOT/build-bench}
arch=${KORA_BENCH_ARCH:-i686}
kora_configure "$arch" -DCMAKE_BUILD_TYPE=Release -DKORA_BUILD_TESTS=ON
kora_build "$arch"
# The HTTP benchmark talks to the loopback test server, started here and
# stopped by its own pid.
http_state=$KORA_BUILD/$arch/httpserver
python3 "$KORA_ROOT/tests/http/server.py" start "$http_state" >/dev/null
export KORA_HTTP_STATE="$http_state"
trap 'python3 "$KORA_ROOT/tests/http/server.py" stop "$http_state"; kora_wine_stop "$arch"' EXIT
if [ $# -gt 0 ]; then
  benches=""
  for name in "$@"; do benches="$benches $KORA_BUILD/$arch/bin/${name}_bench.exe"; done
else
  benches=$(ls "$KORA_BUILD/$arch"/bin/*_bench.exe)
fi
for b in $benches; do
  [ -f "$b" ] || { echo "no benchmark $b" >&2; exit 1; }
  echo "== $(basename "$b" .exe)"
  # Run from the tree's folder, where files a benchmark writes land.
  (cd "$KORA_BUILD/$arch" && "$KORA_ROOT/scripts/wine-run.sh" --prefix "$KORA_BUILD/$arch/wineprefix" "$b")
done
if [ "$plot" = 1 ]; then
  csv=$KORA_BUILD/$arch/codec_levels_$arch.csv
  [ -f "$csv" ] || { echo "no $csv: run the codec_levels benchmark first" >&2; exit 1; }
  picture=$KORA_ROOT/docs/codec_speed.png
  [ "$arch" = i686 ] || picture=$KORA_ROOT/docs/codec_speed_$arch.png
  /usr/bin/python3 "$KORA_ROOT/bench/plot_codec_levels.py" "$csv" "$picture"
  echo "== codec levels: the figures and goals as Markdown ($picture drawn)"
  /usr/bin/python3 "$KORA_ROOT/bench/plot_codec_levels.py" --table "$csv"
fi
