#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The main job: installs what is missing, builds the updater and the simulated recorder,
# boots the recorder and shows its flash layout, its board files and the updater's
# version report there, then performs a signed full update on it and shows the result.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target update device_rootfs
exec "$top/tests/device/demo.sh" "$build"
