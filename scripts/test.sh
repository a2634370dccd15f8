#!/bin/sh
# Builds the i686 and x86_64 trees and runs every test of both under Wine.
# Exit status non-zero on any failure.
set -eu
. "$(dirname "$0")/common.sh"
kora_install

status=0
for arch in i686 x86_64; do
  echo "== $arch: configure and build"
  kora_configure "$arch"
  kora_build "$arch"
  echo "== $arch: tests"
  if ! (cd "$KORA_BUILD/$arch" && ctest --output-on-failure -j "$KORA_JOBS"); then
    status=1
  fi
  kora_wine_stop "$arch"
done

echo "== second compiler and -Werror builds"
if ! "$KORA_ROOT/scripts/check-compilers.sh"; then
  status=1
fi
exit $status
