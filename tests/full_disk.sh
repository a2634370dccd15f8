#!/bin/sh
# A real full disk and a read-only one, for tests/fulldisk.cpp:
#   full_disk.sh PROGRAM.exe WINEPREFIX
# As root: mounts a 256 KiB tmpfs beside the prefix, links it as drive L:
# into the prefix's dosdevices, runs PROGRAM with KORA_FULLDISK_PHASE=write,
# remounts the tmpfs read-only and runs it with KORA_FULLDISK_PHASE=readonly.
# The link and the mount are removed afterwards, also when a step fails.
# Without root (or where tmpfs cannot be mounted) it says so and exits 77,
# which CTest reports as skipped.
set -u
program=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "full_disk: not root, so no tmpfs can be mounted: skipped"
  exit 77
fi
"$root/scripts/wine-prefix.sh" "$prefix" || exit 1
mnt=$(dirname "$prefix")/fulldisk-mnt
link=$prefix/dosdevices/l:
cleanup() {
  rm -f "$link"
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt"; fi
  rmdir "$mnt" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cleanup
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=256k,mode=0777 kora-fulldisk "$mnt"; then
  echo "full_disk: cannot mount a tmpfs here: skipped"
  exit 77
fi
[ -e "$link" ] && { echo "full_disk: drive L: is taken in $prefix" >&2; exit 1; }
ln -s "$mnt" "$link"
cd "$(dirname "$program")" || exit 1
rc=0
KORA_FULLDISK_PHASE=write "$root/scripts/wine-run.sh" --prefix "$prefix" "$program" \
  --gtest_filter=FullDisk.RecordsWholeOrNotAtAllAndFileHelpers || rc=1
df -k "$mnt" | tail -n 1
mount -o remount,ro "$mnt" || { echo "full_disk: cannot remount read-only" >&2; exit 1; }
KORA_FULLDISK_PHASE=readonly "$root/scripts/wine-run.sh" --prefix "$prefix" "$program" \
  --gtest_filter=FullDisk.ReadOnlyDiskRefusesAndKeepsEverything || rc=1
exit $rc
