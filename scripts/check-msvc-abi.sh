#!/bin/sh
# MSVC-ABI check, for i686 and x86_64: builds korautils.dll and
# korautils.lib in the Microsoft C++ ABI against the UCRT (ucrtbase.dll,
# vcruntime140.dll) with clang-cl and the library's own CMake
# (cmake/toolchain-<arch>-pc-windows-msvc-clang-cl.cmake), installs the
# package, builds tests/msvc-abi/consumer (a program and a second DLL)
# against the install through find_package, and runs the program under Wine
# against the loopback test server.
#
# Every C++ source, the library's every src/*.cpp among them, is compiled
# as cl.exe would see it: _MSC_VER 1929, neither __clang__ nor __GNUC__
# defined (tests/msvc-abi/prelude.h, forced in), GCC extensions poisoned,
# -Wpedantic -Wgnu -Wvla, /W4 /WX. See README.md ("Compiler ABI") for what
# this shows and what it cannot.
#
# Trees: build/msvc-abi/<arch>/{build,install,consumer,run}; one Wine prefix
# and one test server for both, in build/msvc-abi/. Exit status non-zero
# when a build, the package, the DLL's imports or a check of the program
# fails.
set -eu
. "$(dirname "$0")/common.sh"

# clang-cl is in clang-tools-14; lld-link in lld-14; llvm-lib, llvm-rc,
# llvm-mt and llvm-readobj in llvm-14; Wine's MSVC-style headers and import
# libraries in libwine-dev (libwine-dev:i386 for the 32-bit libraries).
kora_install clang-14 clang-tools-14 lld-14 llvm-14 libc++-14-dev libc++abi-14-dev \
  libwine-dev libwine-dev:i386

root=$KORA_BUILD/msvc-abi
readobj=/usr/lib/llvm-14/bin/llvm-readobj
mkdir -p "$root"

server_started=0
cleanup() {
  if [ "$server_started" = 1 ]; then
    sh "$KORA_ROOT/tests/http/fixture.sh" stop "$root" >/dev/null 2>&1 || true
  fi
  "$KORA_ROOT/scripts/wine-prefix.sh" "$root/wineprefix" -k
}
trap cleanup EXIT

fail() {
  echo "check-msvc-abi: $*" >&2
  status=1
}

# Shows the errors and warnings of a failed step's log, or its end.
show_log() {
  grep -E "error|warning" "$1" | head -40 >&2 || true
  grep -qE "error|warning" "$1" || tail -40 "$1" >&2
}

status=0
for arch in i686 x86_64; do
  dir=$root/$arch
  tc=$KORA_ROOT/cmake/toolchain-$arch-pc-windows-msvc-clang-cl.cmake
  rm -rf "$dir/install" "$dir/consumer" "$dir/run"
  mkdir -p "$dir"
  log=$dir/build.log

  echo "== MSVC ABI $arch: library (cmake configure, build, install)"
  # The same commands as a Visual Studio build (README.md), with the
  # clang-cl toolchain in place of the generator.
  if ! { cmake -S "$KORA_ROOT" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$tc" \
           -DCMAKE_BUILD_TYPE=Release -DKORA_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
         cmake --build "$dir/build" --config Release -j "$KORA_JOBS" &&
         cmake --install "$dir/build" --config Release --prefix "$dir/install"; } >"$log" 2>&1; then
    show_log "$log"
    fail "$arch: the library does not build in the Microsoft dialect (log: $log)"
    continue
  fi

  # Every source of src/ was compiled, each with the prelude. The examples
  # and benchmarks, which the stand-in runtime cannot link (they use
  # libc++'s compiled parts: streams, threads), are compiled for syntax
  # with the same command line.
  if ! python3 - "$dir/build/compile_commands.json" "$KORA_ROOT" <<'EOF'
import glob, json, os, shlex, subprocess, sys
root = sys.argv[2]
entries = json.load(open(sys.argv[1]))
commands = {os.path.realpath(e["file"]): e["command"] for e in entries}
bad = 0
for src in sorted(glob.glob(os.path.join(root, "src", "*.cpp"))):
    cmd = commands.get(os.path.realpath(src))
    if cmd is None or "msvc-abi/prelude.h" not in cmd or "/WX" not in cmd:
        print("not compiled with the prelude and /WX: " + src)
        bad = 1
template = commands[os.path.realpath(os.path.join(root, "src", "tstring.cpp"))]
args = []
for a in shlex.split(template):
    if a == "--":
        break
    if a in ("-c", "/c", "-DKORAUTILS_BUILD", "/DKORAUTILS_BUILD") or a[:3] in ("/Fo", "/Fd", "-Fo", "-Fd"):
        continue
    args.append(a)
for sub in ("examples", "bench"):
    for src in sorted(glob.glob(os.path.join(root, sub, "*.cpp"))):
        r = subprocess.run(args + ["/Zs", "-I" + os.path.join(root, sub), "--", src],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            print(r.stdout[-3000:])
            bad = 1
sys.exit(bad)
EOF
  then
    fail "$arch: a source escaped the Microsoft-dialect build, or an example or benchmark does not compile in it"
  fi

  for f in bin/korautils.dll lib/korautils.lib include/korautils.h \
           lib/cmake/korautils/korautilsConfig.cmake; do
    [ -f "$dir/install/$f" ] || fail "$arch: the installed package lacks $f"
  done

  # The DLL imports the UCRT and vcruntime140, no other C runtime, and
  # exports the classes under their MSVC names.
  "$readobj" --coff-imports "$dir/install/bin/korautils.dll" >"$dir/imports.txt"
  for dll in ucrtbase.dll vcruntime140.dll; do
    grep -q "Name: $dll" "$dir/imports.txt" || fail "$arch: korautils.dll does not import $dll"
  done
  if grep -iE "Name: (msvcrt|msvcp|libstdc|libgcc|libc\+\+|libwinpthread)" "$dir/imports.txt"; then
    fail "$arch: korautils.dll imports another C or C++ runtime"
  fi
  "$readobj" --coff-exports "$dir/install/bin/korautils.dll" >"$dir/exports.txt"
  grep -q 'Name: ??0TString@TCommon@@' "$dir/exports.txt" ||
    fail "$arch: korautils.dll does not export TString's MSVC-mangled constructors"

  echo "== MSVC ABI $arch: consumer and second DLL (find_package)"
  clog=$dir/consumer.log
  if ! { cmake -S "$KORA_ROOT/tests/msvc-abi/consumer" -B "$dir/consumer" \
           -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_PREFIX_PATH="$dir/install" &&
         cmake --build "$dir/consumer" --config Release; } >"$clog" 2>&1; then
    show_log "$clog"
    fail "$arch: the consumer does not build (log: $clog)"
    continue
  fi

  if [ "$server_started" = 0 ]; then
    # The test server of this tree (and the Wine prefix it needs).
    sh "$KORA_ROOT/tests/http/fixture.sh" start "$root" >"$root/server.log" 2>&1 ||
      { cat "$root/server.log" >&2; fail "the test server did not start"; break; }
    server_started=1
  fi

  echo "== MSVC ABI $arch: run under Wine"
  mkdir -p "$dir/run/app" "$dir/run/data"
  cp "$dir/consumer/msvc_abi_consumer.exe" "$dir/consumer/kora_plugin.dll" \
     "$dir/install/bin/korautils.dll" "$dir/run/app/"
  rc=0
  (cd "$dir/run/app" && KORA_HTTP_STATE=$root/httpserver \
     "$KORA_ROOT/scripts/wine-run.sh" --prefix "$root/wineprefix" \
     ./msvc_abi_consumer.exe "Z:$dir/run/data") >"$dir/run/output.txt" 2>&1 || rc=$?
  tr -d '\r' <"$dir/run/output.txt"
  if [ "$rc" != 0 ] || ! grep -q "^msvc_abi_consumer: 0 failed" "$dir/run/output.txt"; then
    fail "$arch: the consumer's checks failed (exit status $rc)"
  fi
done
exit $status
