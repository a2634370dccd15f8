#!/bin/sh
# Builds the codec and length kernels (src/kernels*.cpp, Windows-free)
# natively for x86_64 at -O2, without sanitizers, with each compiler named,
# and runs bench/kernels_native.cpp with each: every kernel at every level
# this processor runs, as ratios to the C library's memcpy (strlen for the
# length counts) of the same bytes, and the highest level's goals.
#   bench-native.sh [--quick | --lengths | SIZE...]
# KORA_NATIVE_CXX (default "clang++-14 g++") names the compilers. --quick
# times 4 KiB and 64 KiB only, SIZE (4KiB, 64KiB, 1MiB, 64MiB) the sizes
# named, --lengths the length counts alone at more sizes (4KiB to 64MiB).
# Exit status non-zero when a level's result differs from the scalar
# level's.
set -eu
. "$(dirname "$0")/common.sh"
KORA_PACKAGES="clang-14 g++"
kora_install

OUT=$KORA_BUILD/bench-native
CXXFLAGS="-std=c++17 -O2 -Wall -Wextra -Werror -I$KORA_ROOT/src -I$KORA_ROOT/include"
status=0
for cxx in ${KORA_NATIVE_CXX:-clang++-14 g++}; do
  dir=$OUT/$cxx
  mkdir -p "$dir"
  objs=""
  for src in "$KORA_ROOT"/src/kernels*.cpp "$KORA_ROOT/bench/kernels_native.cpp"; do
    name=$(basename "$src" .cpp)
    # Each SIMD level's unit alone is built for its instruction set, as in
    # the library (src/CMakeLists.txt).
    case $name in
      kernels_ssse3) level=-mssse3 ;;
      kernels_avx2) level=-mavx2 ;;
      kernels_avx512*) level="-mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi" ;;
      *) level= ;;
    esac
    # shellcheck disable=SC2086
    $cxx -m64 $CXXFLAGS $level -c "$src" -o "$dir/$name.o"
    objs="$objs $dir/$name.o"
  done
  # shellcheck disable=SC2086
  $cxx -m64 $objs -o "$dir/kernels_native"
  echo "== kernels_native, built with $cxx ($($cxx --version | head -n 1))"
  "$dir/kernels_native" "$@" || status=1
done
exit $status
