#!/bin/sh
# Installs, builds and runs every test: host unit tests and device scenarios.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" -LE device
if [ -n "$(ctest -N -L device | grep 'Test *#')" ]; then
    ctest --output-on-failure -j 2 -L device
fi
