#!/bin/sh
# Builds the library's Windows-free units (codec and length kernels, the
# format check, URL splitting, the multipart delimiter search) natively
# with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# for x86_64 and i386, and runs every fuzz target of fuzz/ on both.
#   fuzz.sh [SECONDS]
# SECONDS (default 60) is the whole run's fuzzing time: the two
# architectures fuzz side by side, each giving its targets one after
# another an even share (at least one second each); the build comes on
# top. Each target starts from its seed corpus, fuzz/corpus/NAME/, and
# keeps what it finds in the build tree. Exit status non-zero when a
# target crashes, trips a sanitizer or finds a mismatch between loops; the
# input that did it is kept as build/fuzz/ARCH/crash-NAME-*.
set -eu
. "$(dirname "$0")/common.sh"
# clang with its libFuzzer and sanitizer runtimes; the 32-bit C and C++
# libraries for -m32.
KORA_PACKAGES="clang-14 libclang-rt-14-dev libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev"
kora_install

total=${1:-60}
CXX=${KORA_FUZZ_CXX:-clang++-14}
FUZZ_DIR=$KORA_ROOT/fuzz
OUT=$KORA_BUILD/fuzz
LIB_SOURCES="$(ls "$KORA_ROOT"/src/kernels*.cpp) $KORA_ROOT/src/format_check.cpp $KORA_ROOT/src/url_split.cpp $KORA_ROOT/src/multipart_delimiter.cpp"
TARGETS=$(cd "$FUZZ_DIR" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
ARCHS="x86_64 i386"

set -- $TARGETS
per=$((total / $#))
[ "$per" -ge 1 ] || per=1

SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXXFLAGS="-std=c++17 -O1 -g -Wall -Wextra -Werror -I$KORA_ROOT/src -I$KORA_ROOT/include"

# build ARCH: objects of the library units (instrumented for coverage), then
# one program per target.
build() {
  arch=$1
  case $arch in
    x86_64) m=-m64 ;;
    i386) m=-m32 ;;
  esac
  dir=$OUT/$arch
  mkdir -p "$dir/obj"
  objs=""
  for src in $LIB_SOURCES; do
    name=$(basename "$src" .cpp)
    obj=$dir/obj/$name.o
    # Each SIMD level's unit alone is built for its instruction set, as in
    # the library (src/CMakeLists.txt).
    case $name in
      kernels_ssse3) level=-mssse3 ;;
      kernels_avx2) level=-mavx2 ;;
      kernels_avx512*) level="-mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi" ;;
      *) level= ;;
    esac
    # The kernel units' branches kept within 32-byte blocks, as in the
    # library (cmake/korautils_flags.cmake, kora_kernel_placement).
    case $name in
      kernels*) level="$level -mbranches-within-32B-boundaries" ;;
    esac
    # shellcheck disable=SC2086
    $CXX $m $CXXFLAGS $level $SAN -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
    objs="$objs $obj"
  done
  for t in $TARGETS; do
    # The target's own checks are sanitized but not traced for coverage:
    # the fuzzer steers by the library's code, and the comparison loops of
    # the checks would cost it most of its speed.
    # shellcheck disable=SC2086
    $CXX $m $CXXFLAGS $SAN -c "$FUZZ_DIR/${t}_fuzz.cpp" -o "$dir/obj/${t}_fuzz.o"
    # shellcheck disable=SC2086
    $CXX $m $SAN -fsanitize=fuzzer "$dir/obj/${t}_fuzz.o" $objs -o "$dir/${t}_fuzz"
  done
}

status=0
# Both architectures build at the same time.
pids=""
for arch in $ARCHS; do
  echo "== fuzz: build $arch"
  mkdir -p "$OUT/$arch"
  (build "$arch") >"$OUT/$arch/build.log" 2>&1 &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || status=1
done
if [ "$status" != 0 ]; then
  cat "$OUT"/*/build.log
  echo "fuzz: build FAILED"
  exit 1
fi

# run ARCH: every target in turn; prints one line each, fails on a fault.
run() {
  arch=$1
  dir=$OUT/$arch
  failed=0
  for t in $TARGETS; do
    corpus=$dir/corpus/$t
    mkdir -p "$corpus"
    log=$dir/$t.log
    if (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "./${t}_fuzz" -max_total_time="$per" -timeout=30 -rss_limit_mb=2560 -max_len=4096 \
          -print_final_stats=1 -artifact_prefix="$dir/crash-$t-" \
          "$corpus" "$FUZZ_DIR/corpus/$t") >"$log" 2>&1; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
      echo "fuzz $arch $t: ${runs:-?} inputs in ${per} s, no fault"
    else
      echo "fuzz $arch $t: FAILED (log: $log)"
      grep -E 'ERROR|mismatch|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 || true
      failed=1
    fi
  done
  return $failed
}

# The architectures fuzz side by side.
pids=""
for arch in $ARCHS; do
  run "$arch" >"$OUT/$arch/run.log" 2>&1 &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || status=1
done
cat "$OUT"/x86_64/run.log "$OUT"/i386/run.log
exit $status
