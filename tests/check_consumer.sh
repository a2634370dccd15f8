#!/bin/sh
# Installs the built tree, builds tests/consumer against the installed
# package with the same toolchain, and runs the program under Wine.
#   check_consumer.sh CMAKE BUILD_DIR TOOLCHAIN CONSUMER_SOURCE WORK_DIR WINE_RUN PREFIX
set -eu
cmake=$1 build=$2 toolchain=$3 source=$4 work=$5 wine_run=$6 prefix=$7

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/install" >"$work/install.log"
for f in bin/korautils.dll lib/libkorautils.dll.a include/korautils.h \
         include/korautils/tstring.h lib/cmake/korautils/korautilsConfig.cmake; do
  if [ ! -f "$work/install/$f" ]; then
    echo "check_consumer: the installed tree lacks $f" >&2
    exit 1
  fi
done

"$cmake" -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/install" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" \
  || { cat "$work/configure.log" >&2; exit 1; }
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; exit 1; }

# Ship the DLL beside the program, as a user of the package does.
cp "$work/install/bin/korautils.dll" "$work/build/"
out=$(cd "$work/build" && "$wine_run" --prefix "$prefix" ./app.exe | tr -d '\r')
echo "$out"
version=$(sed -n 's/^set(PACKAGE_VERSION "\([^"]*\)")$/\1/p' \
  "$work/install/lib/cmake/korautils/korautilsConfigVersion.cmake")
expected=$(printf 'consumer: h\303\251llo from 2026 \342\234\223 (17 characters)\n%s\n%s' \
  "consumer: korautils.dll FileVersion $version, fixed $version.0" \
  "consumer: CMake package version $version")
if [ "$out" != "$expected" ]; then
  echo "check_consumer: expected \"$expected\"" >&2
  exit 1
fi
echo "check_consumer: the installed package builds a program that runs"
