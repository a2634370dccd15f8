#!/bin/sh
# Second-compiler check: the library, its tests, benchmarks and examples
# (and the static build the internal suites use) must build with
# -Wall -Wextra -Werror both with clang (cmake/toolchain-*-clang.cmake) and
# with the mingw g++ toolchain, for i686 and x86_64; the clang-built suites
# then run under Wine as well (the g++ ones are scripts/test.sh's). Build
# trees: build/check-<compiler>-<arch>. Exit status non-zero when any build
# fails or warns, or a clang-built test fails.
set -eu
. "$(dirname "$0")/common.sh"

status=0
for arch in i686 x86_64; do
  for cc in clang gcc; do
    dir=$KORA_BUILD/check-$cc-$arch
    if [ "$cc" = clang ]; then
      tc=$KORA_ROOT/cmake/toolchain-$arch-w64-mingw32-clang.cmake
    else
      tc=$KORA_ROOT/cmake/toolchain-$arch-w64-mingw32.cmake
    fi
    echo "== $cc $arch: -Wall -Wextra -Werror build"
    if ! cmake -S "$KORA_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$tc" \
         -DKORA_WERROR=ON >/dev/null; then
      echo "check-compilers: $cc $arch: configure failed" >&2
      status=1
      continue
    fi
    # "all" plus the static build, which is excluded from "all" until a
    # suite links it.
    log=$dir/check.log
    if ! { cmake --build "$dir" -j "$KORA_JOBS" &&
           cmake --build "$dir" -j "$KORA_JOBS" --target korautils_static; } >"$log" 2>&1; then
      grep -E "error|warning" "$log" | head -40 >&2 || tail -40 "$log" >&2
      echo "check-compilers: $cc $arch: build failed (full log: $log)" >&2
      status=1
      continue
    fi
    if [ "$cc" = clang ]; then
      echo "== $cc $arch: tests"
      if ! (cd "$dir" && ctest -j "$KORA_JOBS") >"$dir/ctest.log" 2>&1; then
        grep -a -E '\*\*\*Failed|tests passed' "$dir/ctest.log" >&2 || true
        echo "check-compilers: $cc $arch: tests failed (log: $dir/ctest.log)" >&2
        status=1
      else
        grep -a 'tests passed' "$dir/ctest.log" || true
      fi
      "$KORA_ROOT/scripts/wine-prefix.sh" "$dir/wineprefix" -k
    fi
  done
done
exit $status
