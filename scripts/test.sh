#!/bin/sh
# Builds the i686 and x86_64 trees and runs every test of both under Wine,
# then checks the release archives (tests/check_package.sh).
# Exit status non-zero on any failure.
set -eu
. "$(dirname "$0")/common.sh"
kora_install

status=0
passed=0
failed=0
for arch in i686 x86_64; do
  echo "== $arch: configure and build"
  kora_configure "$arch"
  kora_build "$arch"
  echo "== $arch: tests"
  log=$KORA_BUILD/$arch/ctest.log
  rm -f "$KORA_BUILD/$arch"/injector-*.txt  # the fault injector's totals of this run only
  if ! (cd "$KORA_BUILD/$arch" && ctest --output-on-failure -j "$KORA_JOBS") >"$log" 2>&1; then
    status=1
  fi
  cat "$log"
  kora_wine_stop "$arch"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$summary" ]; then
    f=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    failed=$((failed + f))
    passed=$((passed + t - f))
  else
    status=1
  fi
done

# A whole-tree check counted as one test in the closing line:
#   count_check TITLE COMMAND [ARGS...]
count_check() {
  echo "== $1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}

# The release archives, unpacked and used as a user does (Release trees in
# build-release/, consumers run in the i686 prefix).
count_check "package: archives and consumers" sh "$KORA_ROOT/tests/check_package.sh"
count_check "whole suite under Wine's heap checking" "$KORA_ROOT/scripts/heapcheck.sh"
count_check "second compiler and -Werror builds" "$KORA_ROOT/scripts/check-compilers.sh"
count_check "MSVC ABI: Microsoft dialect, UCRT, consumer under Wine" "$KORA_ROOT/scripts/check-msvc-abi.sh"
# The Windows-free units built natively under libFuzzer with the address and
# undefined-behaviour sanitizers, every loop level against the scalar one:
# a minute of fuzzing in all, from the seed corpus in fuzz/corpus/.
count_check "fuzzing under sanitizers, x86_64 and i386" sh "$KORA_ROOT/scripts/fuzz.sh" 60

# The fault injector's totals (tests/injector/), added up over its programs
# per architecture; an import counts as covered when any program failed it.
for arch in i686 x86_64; do
  files=$(ls "$KORA_BUILD/$arch"/injector-*.txt 2>/dev/null || true)
  if [ -z "$files" ]; then
    echo "fault injector ($arch): no totals (did not run)"
    continue
  fi
  # shellcheck disable=SC2086
  awk -v arch="$arch" '
    { sub(/\r$/, "") }
    /^coverage / { seen[$2] = 1; if ($3 == "failed") hit[$2] = 1; next }
    /^imports covered/ {
      for (i = 1; i <= NF; i++) {
        k = $(i + 1)
        if ($i == "reached") calls += k
        if ($i == "runs") runs += k
        if ($i == "crashes") crashes += k
        if ($i == "hangs") hangs += k
        if ($i == "handles") handles += k
        if ($i == "blocks") blocks += k
        if ($i == "results") undocumented += k
      }
    }
    END {
      n = 0; c = 0
      for (name in seen) { n++; if (name in hit) c++ }
      printf "fault injector (%s): imports covered %d of %d that can fail, calls reached %d, runs %d, crashes %d, hangs %d, leaked handles %d, leaked blocks %d, undocumented results %d\n", arch, c, n, calls, runs, crashes, hangs, handles, blocks, undocumented
    }' $files
done

echo "korautils: $passed passed, $failed failed"
exit $status
