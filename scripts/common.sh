# Shared by the project's scripts: package installation and the build.
# Sourced, not run.

KORA_ROOT=${KORA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
KORA_BUILD=${KORA_BUILD:-$KORA_ROOT/build}
KORA_JOBS=${KORA_JOBS:-$(nproc)}

# Debian packages the build and the tests need. Later families add theirs.
KORA_PACKAGES="g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools wine wine32:i386 wine64 \
googletest cmake make python3 openssl binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
clang lld zip unzip util-linux locales libgnutls30 libgnutls30:i386"

# Prints the packages of the list (default: KORA_PACKAGES) that are not
# installed.
kora_missing_packages() {
  missing=""
  for p in ${*:-$KORA_PACKAGES}; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" \
      || missing="$missing $p"
  done
  echo "$missing"
}

# Installs what is missing of the packages named (default: KORA_PACKAGES),
# quickly skipped when everything is there. A user who is not root and
# already has the packages needs nothing.
kora_install() {
  missing=$(kora_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$missing (run this script as root once to install them)" >&2
    return 1
  fi
  echo "installing:$missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -q
  # With recommends, as Wine wants them (GnuTLS for HTTPS, for one).
  # shellcheck disable=SC2086
  apt-get -o DPkg::Lock::Timeout=900 install -y -q $missing
}

# kora_configure ARCH [extra cmake args...]  (ARCH: i686 or x86_64)
kora_configure() {
  arch=$1
  shift
  dir=$KORA_BUILD/$arch
  cmake -S "$KORA_ROOT" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$KORA_ROOT/cmake/toolchain-$arch-w64-mingw32.cmake" \
    "$@" >/dev/null
}

kora_build() {
  cmake --build "$KORA_BUILD/$1" -j "$KORA_JOBS"
}

# Shuts down the wineserver of one build tree's prefix (nothing broader).
kora_wine_stop() {
  "$KORA_ROOT/scripts/wine-prefix.sh" "$KORA_BUILD/$1/wineprefix" -k
}
