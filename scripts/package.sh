#!/bin/sh
# Builds both architectures in Release and writes the binary packages
#   dist/korautils-<version>-win32.zip and dist/korautils-<version>-win64.zip
# each holding bin/korautils.dll, lib/libkorautils.dll.a, include/,
# lib/cmake/korautils/ (package and version file), LICENSE, README.md,
# CHANGELOG.md, the docs/ and examples/ folders that README.md links to, and
# in cmake/ the mingw-w64 toolchain files README.md names and the settings
# the examples build with (they build on their own from the archive).
# The version is the one of CMakeLists.txt.
set -eu
. "$(dirname "$0")/common.sh"
kora_install
version=$(sed -n 's/^project(korautils VERSION \([0-9][0-9.]*\).*/\1/p' "$KORA_ROOT/CMakeLists.txt")
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
KORA_BUILD=${KORA_BUILD_RELEASE:-$KORA_ROOT/build-release}
dist=$KORA_ROOT/dist
mkdir -p "$dist"
for arch in i686 x86_64; do
  case $arch in i686) suffix=win32 ;; x86_64) suffix=win64 ;; esac
  kora_configure "$arch" -DCMAKE_BUILD_TYPE=Release \
    -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF -DKORA_BUILD_EXAMPLES=OFF
  kora_build "$arch" >/dev/null
  stage=$KORA_BUILD/stage-$suffix
  rm -rf "$stage"
  cmake --install "$KORA_BUILD/$arch" --prefix "$stage" --strip >/dev/null
  cp "$KORA_ROOT/LICENSE" "$KORA_ROOT/README.md" "$KORA_ROOT/CHANGELOG.md" "$stage/"
  cp -R "$KORA_ROOT/docs" "$KORA_ROOT/examples" "$stage/"
  mkdir -p "$stage/cmake"
  for f in toolchain-i686-w64-mingw32.cmake toolchain-x86_64-w64-mingw32.cmake \
           mingw-cross.cmake korautils_program_flags.cmake; do
    cp "$KORA_ROOT/cmake/$f" "$stage/cmake/"
  done
  zip_file=$dist/korautils-$version-$suffix.zip
  rm -f "$zip_file"
  (cd "$stage" && zip -q -r -X "$zip_file" .)
  echo "$zip_file"
done
