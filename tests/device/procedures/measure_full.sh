# SPDX-License-Identifier: Apache-2.0
# Measures a signed full update of a 12 MiB package from a RAM directory, handed over to
# the package's updater (this build), split into its phases from the recorder's trace
# (every open of the package and every progress value, in milliseconds), beside the
# floor of the same work done by the raw tools. Not a test; run it with
#   tests/device/run_scenario.sh --rootfs build/tests/device/device_root.cpio \
#       --work /tmp/measure --script tests/device/procedures/measure_full.sh
bench_install_pub_key
mkdir -p /var/runtime/log

now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

PROC_IMG=/tmp/mimg
mkdir -p "$PROC_IMG"
updater=$(stat -c %s /usr/bin/update)
kernel=$((1536 * 1024))
program=$((12 * 1024 * 1024 - 4096 - kernel - updater))
bench_image "$PROC_IMG/uImage.bin" "$kernel"
bench_image "$PROC_IMG/rootfs.bin" "$program"
proc_package /tmp/m/Program.bin
echo "package: $(stat -c %s /tmp/m/Program.bin) bytes (kernel $kernel, program $program, updater $updater)"

t0=$(now_ms)
proc_update -local /tmp/m all -wait > /dev/null
t1=$(now_ms)
expect_eq "update: exit status" 0 "$PROC_STATUS"
proc_expect_flash "update: flash holds the images" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
echo "update -local /tmp/m all -wait: $((t1 - t0)) ms wall"
echo "trace (ms from the start; pid; event):"
awk -v t0="$t0" '{ printf "  %6d  %5s  %s %s\n", $NF - t0, $2, $1, $3 }' "$PROC_RATES"

echo "floor of the same work with the raw tools:"
floor() {
    fl_what=$1; shift
    fl_t=$(now_ms)
    "$@" > /dev/null 2>&1 || echo "  ($fl_what failed)"
    echo "  $fl_what: $(( $(now_ms) - fl_t )) ms"
}
floor "sha256sum of the package" sha256sum /tmp/m/Program.bin
kblocks=$(( (kernel + PROC_BLOCK - 1) / PROC_BLOCK * PROC_BLOCK ))
pblocks=$(( (program + PROC_BLOCK - 1) / PROC_BLOCK * PROC_BLOCK ))
floor "mtd_debug erase kernel" mtd_debug erase /dev/mtd0 "$PROC_OFF_KERNEL" "$kblocks"
floor "mtd_debug write kernel" mtd_debug write /dev/mtd0 "$PROC_OFF_KERNEL" "$kernel" "$PROC_IMG/uImage.bin"
floor "mtd_debug read kernel" mtd_debug read /dev/mtd0 "$PROC_OFF_KERNEL" "$kernel" /tmp/k.back
floor "mtd_debug erase program" mtd_debug erase /dev/mtd0 "$PROC_OFF_PROGRAM" "$pblocks"
floor "mtd_debug write program" mtd_debug write /dev/mtd0 "$PROC_OFF_PROGRAM" "$program" "$PROC_IMG/rootfs.bin"
floor "mtd_debug read program" mtd_debug read /dev/mtd0 "$PROC_OFF_PROGRAM" "$program" /tmp/p.back
floor "cmp of the read-back images" sh -c "cmp /tmp/k.back $PROC_IMG/uImage.bin && cmp /tmp/p.back $PROC_IMG/rootfs.bin"
