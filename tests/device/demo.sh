#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Boots the simulated recorder and shows it: its flash layout, its board files and the
# installed updater's version report; then performs a signed full update from a USB
# stick there and shows its progress, the reboot record and the flash against the
# images.   demo.sh [BUILD_DIR [arm]]     (arm: on the emulated ARM board)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-${BUILD_DIR:-$top/build}}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
if [ "${2:-}" = arm ]; then
    cmake --build "$build" -j "$(nproc)" --target device_arm_rootfs
    exec "$here/run_scenario.sh" --arch arm --rootfs "$build/tests/device/arm/device_root.cpio" \
        --work "$build/tests/device/work/arm/demo" --usb-stick 16 --script "$here/demo_device.sh"
fi
cmake --build "$build" -j "$(nproc)" --target device_rootfs
exec "$here/run_scenario.sh" --rootfs "$build/tests/device/device_root.cpio" \
    --work "$build/tests/device/work/demo" --usb-stick 16 --script "$here/demo_device.sh"
