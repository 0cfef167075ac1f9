# SPDX-License-Identifier: Apache-2.0
# Device scenario for bench/arm_check_ratio.sh (not part of ctest): times `update -check`
# of a signed 64 MiB package three times. Writes "cpus N" and "check_seconds S" lines to
# the scenario log.
. /usr/lib/bench/procedures/lib.sh
bench_install_pub_key
proc_images
head -c $((64 << 20)) /dev/urandom > /tmp/big.img
# An entry that no role of the board writes: the size is all that matters here.
proc_package /tmp/chk/Program.bin 12=/tmp/big.img
rm -f /tmp/big.img
echo "cpus $(grep -c ^processor /proc/cpuinfo)"
uptime_now() { cut -d' ' -f1 /proc/uptime; }
for i in 1 2 3; do
    t0=$(uptime_now)
    proc_update -local /tmp/chk all -check > /dev/null
    t1=$(uptime_now)
    expect_eq "check $i: exit status" 0 "$PROC_STATUS"
    echo "check_seconds $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
done
