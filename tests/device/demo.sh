#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Boots the simulated recorder and shows it: its flash layout, its board files and the
# installed updater's version report; then performs a signed full update from a USB
# stick there and shows its progress, the device's own checks of the package, the
# reboot record and the flash against the images. The recorder's console is shown as it
# runs; at the end the demo says where the files of the run were left.
#   demo.sh [BUILD_DIR [arm]]     (arm: on the emulated ARM board)
# UPDATE_DEMO_NO_BUILD=1 takes the device root as the build left it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-${BUILD_DIR:-$top/build}}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
build=$(cd "$build" && pwd)
if [ "${2:-}" = arm ]; then
    [ -n "${UPDATE_DEMO_NO_BUILD:-}" ] || cmake --build "$build" -j "$(nproc)" --target device_arm_rootfs
    work=$build/tests/device/work/arm/demo
    set -- --arch arm --rootfs "$build/tests/device/arm/device_root.cpio"
else
    [ -n "${UPDATE_DEMO_NO_BUILD:-}" ] || cmake --build "$build" -j "$(nproc)" --target device_rootfs
    work=$build/tests/device/work/demo
    set -- --rootfs "$build/tests/device/device_root.cpio"
fi
status=0
"$here/run_scenario.sh" "$@" --work "$work" --usb-stick 16 --live --script "$here/demo_device.sh" || status=$?
echo "== the recorder's files of this run: $work"
echo "   console.log   the recorder's console"
echo "   out/          what the run brought back: $(cd "$work/out" 2>/dev/null && ls | tr '\n' ' ')"
echo "                 (out/update.log is the updater's log)"
exit $status
