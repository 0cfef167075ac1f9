#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Times the package verification on the emulated ARM board started with 1, 2 and 4 CPUs
# (qemu -smp) and prints the medians and their ratios against one CPU:
#
#   bench/arm_check_ratio.sh [BUILD_DIR] [CPUS...]     (defaults: build, 1 2 4)
#
# Each CPU count boots a fresh board (tests/device/run_scenario.sh --arch arm) that runs
# bench/device/check_time.sh: `update -check` of a signed 64 MiB package three times
# (the whole command: start, copy to RAM, working copies, head, CRC and signature). Needs the ARM device root
# of BUILD_DIR (the device_arm_rootfs target). Takes a few minutes; not part of ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(1 2 4)
rootfs=$build/tests/device/arm/device_root.cpio
[ -f "$rootfs" ] || { echo "no ARM device root $rootfs: cmake --build $build --target device_arm_rootfs" >&2; exit 2; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A check
for n in "${cpus[@]}"; do
    work=$(mktemp -d "${TMPDIR:-/tmp}/arm_check_ratio.XXXXXX")
    if ! "$here/../tests/device/run_scenario.sh" --arch arm --rootfs "$rootfs" --work "$work" \
            --script "$here/device/check_time.sh" --smp "$n" --timeout 1200 --quiet; then
        echo "the board with $n CPUs failed; see $work" >&2
        exit 1
    fi
    log=$work/out/scenario.log
    check[$n]=$(awk '$1 == "check_seconds" { print $2 }' "$log" | median)
    echo "smp $n ($(awk '$1 == "cpus" { print $2 }' "$log") CPUs seen): update -check ${check[$n]} s" \
         "(median of 3; runs: $(awk '$1 == "check_seconds" { printf "%s ", $2 }' "$log"))"
    rm -rf "$work"
done
base=${cpus[0]}
for n in "${cpus[@]}"; do
    awk -v n="$n" -v b="$base" -v c="${check[$n]}" -v cb="${check[$base]}" \
        'BEGIN { printf "smp %s against smp %s: update -check %.2fx\n", n, b, c / cb }'
done
