#!/usr/bin/env bash
# Runs the settings store's test of saves on a nearly full disk: a small
# tmpfs is mounted for it (which needs root), named to the test, and removed
# after. Where no tmpfs can be mounted the test is reported skipped (77).
#
#   settings_small_disk.sh WINE TEST_EXE MOUNT_DIR
set -u
wine=$1 test_exe=$2 disk=$3
mkdir -p "$disk" || exit 1
if mountpoint -q "$disk"; then
  umount "$disk" 2>/dev/null
fi
if ! mount -t tmpfs -o size=256k,mode=0777 tmpfs "$disk" 2>/dev/null; then
  echo "settings_small_disk: no tmpfs can be mounted here; skipped"
  exit 77
fi
trap 'umount "$disk" 2>/dev/null' EXIT
# The folder as Wine names it: the Unix root is drive Z.
PORTAVEL_SMALL_DISK="Z:$(tr / '\\' <<<"$disk")" \
  "$wine" "$test_exe" --gtest_filter=SettingsTest.SavesOnANearlyFullDiskLeaveTheFileWhole
