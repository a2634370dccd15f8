#!/bin/sh
# Checks the release archives as a user receives them: runs scripts/package.sh,
# unpacks dist/korautils-<version>-win32.zip into an empty folder, checks its
# contents (docs/ and examples/ included, and every relative link of its
# Markdown pages leads to a file in it), and builds and runs tests/consumer
# against the unpacked tree under Wine twice: through
# find_package(korautils CONFIG REQUIRED), found as README.md says with a
# toolchain that looks for packages only below its root, and with a plain
# compiler command line (-I, -L, -lkorautils). Then it builds README.md's
# first example with README.md's own command line, checks that the program
# imports no mingw runtime DLL, and runs it. Last, for both archives, the
# archive's own examples/ are configured and built on their own against the
# unpacked archive (find_package, and the toolchain file in its cmake/) and
# run against the loopback test server (tests/check_examples.sh for
# download.exe and upload.exe, and demo.exe). The version in the archive's
# name, the CMake package version and the DLL's version resource must agree.
#   check_package.sh   (Wine prefixes: build/i686/wineprefix, build/x86_64/wineprefix)
# Environment: KORA_ROOT, KORA_BUILD as for the other scripts.
set -eu
. "$(dirname "$0")/../scripts/common.sh"
work=$KORA_BUILD/package-check
prefix=$KORA_BUILD/i686/wineprefix
prefix64=$KORA_BUILD/x86_64/wineprefix
server_state=$work/httpserver
wine_run=$KORA_ROOT/scripts/wine-run.sh
consumer=$KORA_ROOT/tests/consumer
cleanup() {
  if [ -f "$server_state/pid" ]; then python3 "$KORA_ROOT/tests/http/server.py" stop "$server_state" || true; fi
  "$KORA_ROOT/scripts/wine-prefix.sh" "$prefix" -k
  if [ -d "$prefix64" ]; then "$KORA_ROOT/scripts/wine-prefix.sh" "$prefix64" -k; fi
}
trap cleanup EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

sh "$KORA_ROOT/scripts/package.sh" >/dev/null
version=$(sed -n 's/^project(korautils VERSION \([0-9][0-9.]*\).*/\1/p' "$KORA_ROOT/CMakeLists.txt")
zip32=$KORA_ROOT/dist/korautils-$version-win32.zip
zip64=$KORA_ROOT/dist/korautils-$version-win64.zip
[ -f "$zip32" ] && [ -f "$zip64" ] || fail "no archives for version $version in dist/"

rm -rf "$work"
mkdir -p "$work/pkg"
pkg=$work/pkg
(cd "$pkg" && unzip -q "$zip32")
for f in bin/korautils.dll lib/libkorautils.dll.a include/korautils.h \
         include/korautils/tstring.h include/korautils/httpclient.h \
         include/korautils/tinylog.h lib/cmake/korautils/korautilsConfig.cmake \
         lib/cmake/korautils/korautilsConfigVersion.cmake \
         lib/cmake/korautils/korautilsTargets.cmake LICENSE README.md CHANGELOG.md; do
  [ -f "$pkg/$f" ] || fail "the win32 archive lacks $f"
done
# Every public header of the source tree is in the archive.
for h in "$KORA_ROOT"/include/korautils/*.h; do
  cmp -s "$h" "$pkg/include/korautils/$(basename "$h")" || fail "include/korautils/$(basename "$h") differs"
done
# docs/ and examples/ are in both archives as in the source tree.
unzip -Z1 "$zip64" >"$work/win64.list"
for f in $(cd "$KORA_ROOT" && find docs examples -type f | sort); do
  cmp -s "$KORA_ROOT/$f" "$pkg/$f" || fail "the win32 archive lacks $f (or holds another one)"
  grep -qxF "$f" "$work/win64.list" || fail "the win64 archive lacks $f"
done
# Every relative link of the archive's Markdown pages leads to a file in it.
for page in "$pkg"/*.md "$pkg"/docs/*.md; do
  for target in $(grep -o '\]([^)]*)' "$page" | sed 's/^](//; s/)$//; s/ .*//; s/#.*//'); do
    case $target in ''|*://*|mailto:*) continue ;; esac
    [ -e "$(dirname "$page")/$target" ] || fail "${page#"$pkg"/} links to $target, which the archive lacks"
  done
done
# Each archive holds the DLL of its architecture.
i686-w64-mingw32-objdump -f "$pkg/bin/korautils.dll" | grep -q 'file format pei-i386' \
  || fail "the win32 archive's DLL is not a 32-bit x86 DLL"
unzip -p "$zip64" bin/korautils.dll >"$work/korautils64.dll"
x86_64-w64-mingw32-objdump -f "$work/korautils64.dll" | grep -q 'file format pei-x86-64' \
  || fail "the win64 archive's DLL is not an x86-64 DLL"

package_version=$(sed -n 's/^set(PACKAGE_VERSION "\([^"]*\)")$/\1/p' \
  "$pkg/lib/cmake/korautils/korautilsConfigVersion.cmake")
[ "$package_version" = "$version" ] || fail "CMake package version $package_version, archive $version"

# expect_run DIR LINES...: app.exe in DIR, beside the archive's DLL, prints LINES.
expect_run() {
  dir=$1
  shift
  cp "$pkg/bin/korautils.dll" "$dir/"
  out=$(cd "$dir" && "$wine_run" --prefix "$prefix" ./app.exe | tr -d '\r') \
    || fail "$dir/app.exe failed: $out"
  expected=$(printf '%s\n' "$@")
  [ "$out" = "$expected" ] || fail "$dir/app.exe printed \"$out\", expected \"$expected\""
}
greeting=$(printf 'consumer: h\303\251llo from 2026 \342\234\223 (17 characters)')
dll_version="consumer: korautils.dll FileVersion $version, fixed $version.0"

# 1. CMake: find_package(korautils CONFIG REQUIRED) finds the unpacked tree
# through korautils_DIR, as README.md says, with a toolchain that finds
# packages only below its root (where CMAKE_PREFIX_PATH finds nothing).
printf 'include("%s")\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n' \
  "$KORA_ROOT/cmake/toolchain-i686-w64-mingw32.cmake" >"$work/toolchain.cmake"
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -Dkorautils_DIR="$pkg/lib/cmake/korautils" -DCMAKE_BUILD_TYPE=Release \
  >"$work/cmake-configure.log" 2>&1 \
  || { cat "$work/cmake-configure.log" >&2; fail "the consumer does not configure"; }
cmake --build "$work/cmake" >"$work/cmake-build.log" 2>&1 \
  || { cat "$work/cmake-build.log" >&2; fail "the consumer does not build"; }
expect_run "$work/cmake" "$greeting" "$dll_version" "consumer: CMake package version $version"

# 2. A plain command line. The import library is named in dynamic mode, the
# compiler's runtime goes in statically.
mkdir -p "$work/plain"
i686-w64-mingw32-g++-posix -std=c++17 -o "$work/plain/app.exe" "$consumer/main.cpp" \
  -I"$pkg/include" -L"$pkg/lib" -static -Wl,-Bdynamic -lkorautils -Wl,-Bstatic -lversion \
  >"$work/plain-build.log" 2>&1 \
  || { cat "$work/plain-build.log" >&2; fail "the consumer does not build from a command line"; }
expect_run "$work/plain" "$greeting" "$dll_version"

# 3. README.md's first example, built with README.md's plain command line
# (<korautils> is the unpacked tree), needs no mingw runtime DLL and prints
# what README.md shows after it.
doc_blocks=$KORA_ROOT/tests/doc_blocks.py
mkdir -p "$work/readme"
line=$(sed -n 's/^    \(i686-w64-mingw32-g++-posix -I<korautils>.*\)$/\1/p' "$pkg/README.md" | head -n 1)
[ -n "$line" ] || fail "README.md shows no plain i686-w64-mingw32-g++-posix command line"
python3 "$doc_blocks" extract "$pkg/README.md" 1 >"$work/readme/app.cpp"
python3 "$doc_blocks" extract --output "$pkg/README.md" 1 >"$work/readme/expected.txt"
command=$(printf '%s' "$line" | sed "s|<korautils>|$pkg|g")
(cd "$work/readme" && sh -c "$command") >"$work/readme-build.log" 2>&1 \
  || { cat "$work/readme-build.log" >&2; fail "README.md's example does not build with: $line"; }
imports=$(i686-w64-mingw32-objdump -p "$work/readme/app.exe" |
  sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')
echo "$imports" | grep -qx korautils.dll || fail "README.md's example does not import korautils.dll"
for name in $imports; do
  case $name in
    korautils.dll|kernel32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) fail "README.md's command line gives a program that needs $name" ;;
  esac
done
expect_run "$work/readme" "$(cat "$work/readme/expected.txt")"

# 4. The archive's examples on their own, for both architectures: the
# unpacked archive alone (its cmake/ toolchain file and settings, its
# package) configures and builds them, and they run.
python3 "$KORA_ROOT/tests/http/server.py" start "$server_state" >/dev/null
port=$(sed -n 's/^plain=//p' "$server_state/ports")
for arch in i686 x86_64; do
  case $arch in
    i686) zip=$zip32 dir=$pkg run_prefix=$prefix ;;
    x86_64) zip=$zip64 dir=$work/pkg64 run_prefix=$prefix64 ;;
  esac
  if [ ! -d "$dir" ]; then mkdir -p "$dir" && (cd "$dir" && unzip -q "$zip"); fi
  for f in cmake/toolchain-$arch-w64-mingw32.cmake cmake/mingw-cross.cmake \
           cmake/korautils_program_flags.cmake examples/CMakeLists.txt; do
    [ -f "$dir/$f" ] || fail "the $arch archive lacks $f"
  done
  ex=$work/examples-$arch
  cmake -S "$dir/examples" -B "$ex" -DCMAKE_TOOLCHAIN_FILE="$dir/cmake/toolchain-$arch-w64-mingw32.cmake" \
    -Dkorautils_DIR="$dir/lib/cmake/korautils" -DCMAKE_BUILD_TYPE=Release \
    >"$ex.configure.log" 2>&1 \
    || { cat "$ex.configure.log" >&2; fail "the $arch archive's examples do not configure"; }
  cmake --build "$ex" >"$ex.build.log" 2>&1 \
    || { cat "$ex.build.log" >&2; fail "the $arch archive's examples do not build"; }
  cp "$dir/bin/korautils.dll" "$ex/"
  sh "$KORA_ROOT/tests/check_examples.sh" "$wine_run" "$run_prefix" "$ex" "$server_state" "$ex.check" \
    || fail "the $arch archive's download.exe or upload.exe misbehaves"
  out=$(cd "$ex" && KORA_DEMO_HTTP_PORT=$port "$wine_run" --prefix "$run_prefix" ./demo.exe 2>&1) \
    || { printf '%s\n' "$out" >&2; fail "the $arch archive's demo.exe failed"; }
done

echo "check_package: korautils-$version-win32.zip and -win64.zip check out; consumers built both ways, README.md's example and the archives' examples run"
