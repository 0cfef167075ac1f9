#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs, builds and runs every test: host unit tests, a second build of the programs
# in another directory compared with the first (reproducible builds), the host unit tests
# again built with AddressSanitizer and UndefinedBehaviorSanitizer (second build
# directory, without the device scenarios and the benchmarks), the fuzz configuration (a
# clang build, built whole; each fuzz target run for a bounded time from its seed corpus),
# the armhf cross build with its unit tests under qemu-user, the firmware builds of the Buildroot and
# Yocto recipes simulated with the armhf cross compiler, the host tests against mbed TLS
# 3.6 and Mini-XML 4 built from their source releases, and the device scenarios.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

# Each stage is named as it starts and timed when it ends; the first failure ends the
# run and names its stage.
stage_name=
stage_start=
run_start=$(date +%s)
stage_done() {
    [ -z "$stage_name" ] || echo "test: stage '$stage_name' passed in $(( $(date +%s) - stage_start )) s"
}
stage() {
    stage_done
    stage_name=$1
    stage_start=$(date +%s)
    echo "test: stage '$stage_name' started"
}
on_exit() {
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "test: stage '${stage_name:-start}' FAILED (exit $rc) after $(( $(date +%s) - ${stage_start:-$run_start} )) s" >&2
    fi
}
trap on_exit EXIT

stage "set-up (Debian packages)"
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
stage "build"
# The project's own builds stop at any compiler warning (UPDATE_WERROR).
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_WERROR=ON -DUPDATE_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
stage "host tests"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE device)
# The programs built once more in a directory of another name and depth: identical after
# strip.
stage "reproducible build"
"$top/scripts/reproducible_check.sh" "${REPRO_BUILD_DIR:-$top/build-repro}" --against "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_WERROR=ON

stage "sanitizers (build and host tests)"
sanitize=${SANITIZE_BUILD_DIR:-$top/build-sanitize}
cmake -S "$top" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_SANITIZE=ON \
      -DUPDATE_WERROR=ON -DUPDATE_BUILD_DEVICE_TESTS=OFF
cmake --build "$sanitize" -j "$(nproc)"
(cd "$sanitize" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$(nproc)")

# The fuzz targets (tests/fuzz): the clang build of the fuzz configuration, built whole,
# then each target run from its corpus for UPDATE_FUZZ_SECONDS (label fuzz).
stage "fuzz targets"
fuzz=${FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_FUZZ=ON -DUPDATE_WERROR=ON
cmake --build "$fuzz" -j "$(nproc)"
(cd "$fuzz" && ctest --output-on-failure -j "$(nproc)" -L fuzz)

# The armhf cross build (cmake/armhf-toolchain.cmake): its unit tests run under qemu-user,
# and its package tool is checked against the native one (tests/cross).
stage "armhf cross build and its tests under qemu-user"
armhf=${ARMHF_BUILD_DIR:-$top/build-armhf}
cmake -S "$top" -B "$armhf" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/armhf-toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_WERROR=ON -DUPDATE_NATIVE_BUILD_DIR="$build"
cmake --build "$armhf" -j "$(nproc)"
(cd "$armhf" && ctest --output-on-failure -j "$(nproc)")

# The Buildroot and Yocto recipes (packaging/): their cmake, build and install lines with
# the armhf cross compiler and a staging directory of the run-time libraries only; the
# installed files against the recipes' lists.
stage "firmware build recipes"
"$top/scripts/packaging_check.sh" "${PACKAGING_BUILD_DIR:-$top/build-packaging}"

# The newer generations of the outside libraries (mbed TLS 3.6, Mini-XML 4) from their
# source releases: built once into build-deps-prefix, then the host tests again against
# them (not the ThreadSanitizer build of the progress files, which calls neither), and
# the package tool of that build checked against the one of the first build.
deps=${UPDATE_DEPS_DIR:-$top/../shared/deps}
if [ -f "$deps/SHA256SUMS" ]; then
    stage "mbed TLS 3.6 and Mini-XML 4 (build and host tests)"
    deps_prefix=${DEPS_PREFIX_DIR:-$top/build-deps-prefix}
    newdeps=${NEWDEPS_BUILD_DIR:-$top/build-newdeps}
    "$top/scripts/build_deps.sh" "$deps" "$deps_prefix"
    cmake -S "$top" -B "$newdeps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_WERROR=ON \
          -DUPDATE_BUILD_DEVICE_TESTS=OFF -DCMAKE_PREFIX_PATH="$deps_prefix" \
          -DUPDATE_MBEDTLS_GENERATION=3 -DUPDATE_MXML_GENERATION=4 -DUPDATE_NATIVE_BUILD_DIR="$build" \
          -DUPDATE_HAVE_TSAN=OFF
    cmake --build "$newdeps" -j "$(nproc)"
    (cd "$newdeps" && ctest --output-on-failure -j "$(nproc)")
else
    echo "test: the stage against mbed TLS 3.6 and Mini-XML 4 skipped: no source releases in $deps" \
         "(UPDATE_DEPS_DIR names their folder)"
fi

stage "device scenarios"
cd "$build"
if [ -n "$(ctest -N -L device | grep 'Test *#')" ]; then
    # The maximum-profile scenario spends its ten minutes waiting on the slow simulated
    # chip, its machine idle: it runs beside the others, which take one core each.
    waiting='^device\.max_profile$'
    waiting_rc=0
    if [ -n "$(ctest -N -L device -R "$waiting" | grep 'Test *#')" ]; then
        ctest --output-on-failure -L device -R "$waiting" > "$build/device_waiting.log" 2>&1 &
        waiting_pid=$!
    else
        waiting_pid=
    fi
    others_rc=0
    ctest --output-on-failure -j 2 -L device -E "$waiting" || others_rc=$?
    if [ -n "$waiting_pid" ]; then
        wait "$waiting_pid" || waiting_rc=$?
        cat "$build/device_waiting.log"
    fi
    if [ "$others_rc" -ne 0 ] || [ "$waiting_rc" -ne 0 ]; then
        exit 1
    fi
fi
stage_done
echo "test: all stages passed in $(( $(date +%s) - run_start )) s"
