# SPDX-License-Identifier: Apache-2.0
# Measures what the run's own copy of a local package costs: check mode (the copy, the
# verification, the table check) of a signed 64 MiB package read from the FAT stick
# (copied to /tmp/Program.bin) beside the same package read in place from
# /tmp/Program.bin, and the RAM the copy holds while it lives. Not a test; run it with
#   tests/device/run_scenario.sh --rootfs build/tests/device/device_root.cpio --usb-stick 96 \
#       --work /tmp/measure --script tests/device/procedures/measure_copy.sh [--arch arm]
bench_install_pub_key
mkdir -p /var/runtime/log /tmp/big

now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
ram_kib() { awk '/^Shmem:/ { print $2 }' /proc/meminfo; }

proc_images
filler=$((64 * 1024 * 1024 - 4096 - 307200 - 409600))
bench_image /tmp/big/filler.bin "$filler"
proc_package /mnt/usb/Program.bin --no-updater 1=/tmp/big/filler.bin
rm -f /tmp/big/filler.bin
echo "package: $(stat -c %s /mnt/usb/Program.bin) bytes"
sync; echo 3 > /proc/sys/vm/drop_caches

t0=$(now_ms) r0=$(ram_kib)
( while :; do ram_kib; sleep 0.2; done > /tmp/ram_trace.txt ) &
tracer=$!
proc_update -local /mnt/usb all -check > /dev/null
t1=$(now_ms)
kill "$tracer"
expect_eq "from the stick: exit status" 0 "$PROC_STATUS"
peak=$(sort -n /tmp/ram_trace.txt | tail -1)
echo "check from the stick (copied): $((t1 - t0)) ms, RAM (Shmem) peak +$(( (peak - r0) / 1024 )) MiB"
expect_fail "check mode removed its copy" test -e /tmp/Program.bin

cp /mnt/usb/Program.bin /tmp/Program.bin
sync; echo 3 > /proc/sys/vm/drop_caches
t0=$(now_ms)
proc_update -local /tmp all -check > /dev/null
t1=$(now_ms)
expect_eq "in place: exit status" 0 "$PROC_STATUS"
echo "check of /tmp/Program.bin (in place): $((t1 - t0)) ms"
rm -f /tmp/Program.bin
t0=$(now_ms)
cat /mnt/usb/Program.bin > /tmp/raw_copy.bin
echo "raw copy from the stick (cat): $(( $(now_ms) - t0 )) ms"
rm -f /tmp/raw_copy.bin
