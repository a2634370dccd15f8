#!/bin/sh
# Builds the codec and length kernels (src/kernels*.cpp, Windows-free)
# natively at -O2, without sanitizers, with each compiler named, and runs
# bench/kernels_native.cpp with each, pinned to one processor: every
# kernel at every level this processor runs, as ratios to the C library's
# memcpy (strlen for the length counts) of the same bytes, the goals, and
# beside them the same kernels of an earlier commit (its AVX2 and AVX-512
# levels) with this build's speed over that one's.
#   bench-native.sh [--quick | --lengths | SIZE...] [only=KERNEL,...]
# KORA_NATIVE_CXX (default "clang++-14 g++") names the compilers. --quick
# times 4 KiB and 64 KiB only, SIZE (4KiB 16KiB 32KiB 64KiB 128KiB 256KiB
# 1MiB 2MiB 4MiB 8MiB 16MiB 64MiB) the sizes named (default 4KiB 64KiB 1MiB
# 64MiB), only= the kernels named, --lengths the length counts alone (at
# every size unless sizes are named). KORA_NATIVE_BASE names the earlier commit (default:
# where this branch left main; "none": no earlier build), KORA_NATIVE_CPU
# the processor to pin to (default 3), KORA_NATIVE_M the word size
# (default -m64; -m32 for i386, whose AVX2 level has eight vector
# registers). Exit status non-zero when a level's result differs from the
# scalar level's.
set -eu
. "$(dirname "$0")/common.sh"
KORA_PACKAGES="clang-14 g++ util-linux"
m=${KORA_NATIVE_M:--m64}
# -m32 needs the 32-bit C and C++ libraries.
[ "$m" = -m32 ] && KORA_PACKAGES="$KORA_PACKAGES libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev"
kora_install

OUT=$KORA_BUILD/bench-native
CXXFLAGS="-std=c++17 -O2 -Wall -Wextra -Werror"
base=${KORA_NATIVE_BASE:-$(git -C "$KORA_ROOT" merge-base HEAD main 2>/dev/null || echo none)}
if [ "$base" != none ]; then
  rm -rf "$OUT/base-src"
  mkdir -p "$OUT/base-src"
  git -C "$KORA_ROOT" archive "$base" src include | tar -x -C "$OUT/base-src"
fi

# compile CXX SRC OBJ FLAGS...: one unit, each SIMD level's unit alone
# built for its instruction set (as in the library, src/CMakeLists.txt).
compile() {
  cxx=$1 src=$2 obj=$3
  shift 3
  case $(basename "$src" .cpp) in
    kernels_ssse3) level=-mssse3 ;;
    kernels_avx2) level=-mavx2 ;;
    kernels_avx512*) level="-mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi" ;;
    *) level= ;;
  esac
  # shellcheck disable=SC2086
  $cxx $m $CXXFLAGS "$@" $level -c "$src" -o "$obj"
}

# Public SIMD codecs to measure the AVX2 level against must come as Debian
# packages; Debian 12 packages only scalar Base64 codecs (libb64,
# libmodpbase64, libbaseencode) and no hexadecimal one, so there is no
# such column.
echo "Public AVX2 Base64 and hex loops: none packaged here; none measured."

status=0
for cxx in ${KORA_NATIVE_CXX:-clang++-14 g++}; do
  # Branches kept within 32-byte blocks, as the library's kernel units
  # are built (cmake/korautils_flags.cmake, kora_kernel_placement).
  case $cxx in
    clang*) place=-mbranches-within-32B-boundaries ;;
    *) place=-Wa,-mbranches-within-32B-boundaries ;;
  esac
  dir=$OUT/$cxx$m
  mkdir -p "$dir"
  objs=""
  for src in "$KORA_ROOT"/src/kernels*.cpp; do
    name=$(basename "$src" .cpp)
    compile "$cxx" "$src" "$dir/$name.o" "-I$KORA_ROOT/src" "-I$KORA_ROOT/include" $place
    objs="$objs $dir/$name.o"
  done
  bench_def=
  if [ "$base" != none ]; then
    # The earlier kernels as they were built then, in a namespace of their
    # own so that both link into one program.
    for src in "$OUT"/base-src/src/kernels*.cpp "$KORA_ROOT/bench/kernels_native_base.cpp"; do
      name=base_$(basename "$src" .cpp)
      compile "$cxx" "$src" "$dir/$name.o" -DTCommon=TCommonBase "-I$OUT/base-src/src" \
        "-I$OUT/base-src/include"
      objs="$objs $dir/$name.o"
    done
    bench_def=-DKORA_BENCH_BASE
  fi
  compile "$cxx" "$KORA_ROOT/bench/kernels_native.cpp" "$dir/kernels_native.o" $bench_def \
    "-I$KORA_ROOT/src" "-I$KORA_ROOT/include"
  # shellcheck disable=SC2086
  $cxx $m $objs "$dir/kernels_native.o" -o "$dir/kernels_native"
  echo "== kernels_native, built with $cxx ($($cxx --version | head -n 1)); earlier build: $base"
  taskset -c "${KORA_NATIVE_CPU:-3}" "$dir/kernels_native" "$@" || status=1
done
exit $status
