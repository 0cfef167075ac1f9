# SPDX-License-Identifier: Apache-2.0
# Board 12 flash: the partition layout of table 12 on a 16 MiB mtdram chip, data written at
# an absolute chip offset read back through the partition device, and an erase that leaves
# 0xff in the partition and the known pattern around it.

# name offset size (bytes) of /dev/mtd1../dev/mtd7
layout="uboot 0 327680
env 327680 65536
config 393216 393216
kernel 786432 1966080
program 2752512 13434880
panic 16187392 131072
backenv 16646144 65536"
expect_eq "chip size" 16777216 "$(cat /sys/class/mtd/mtd0/size)"
expect_eq "chip erase block" 65536 "$(cat /sys/class/mtd/mtd0/erasesize)"
i=1
echo "$layout" | while read -r name ofs size; do
    expect_eq "mtd$i name" "$name" "$(cat /sys/class/mtd/mtd$i/name)"
    expect_eq "mtd$i offset" "$ofs" "$(cat /sys/class/mtd/mtd$i/offset)"
    expect_eq "mtd$i size" "$size" "$(cat /sys/class/mtd/mtd$i/size)"
    i=$((i + 1))
done || exit 1
expect_eq "/proc/mtd lines" 9 "$(wc -l < /proc/mtd)"

# The flash starts out holding the pattern.
mtd_debug read /dev/mtd4 0 65536 /tmp/k0 > /dev/null
bench_pattern 786432 65536 > /tmp/p0
expect_same "kernel partition starts with the pattern of its chip offset" /tmp/p0 /tmp/k0

# Absolute write on the chip, read back from the program partition 64 KiB into it.
dd if=/dev/urandom of=/tmp/data bs=4096 count=33 2>/dev/null   # 132 KiB, not block-aligned
expect_ok "write at chip offset 0x2b0000" mtd_debug write /dev/mtd0 2818048 135168 /tmp/data
mtd_debug read /dev/mtd5 65536 135168 /tmp/back > /dev/null
expect_same "program partition shows what was written to the chip" /tmp/data /tmp/back
cp /tmp/data "$BENCH_OUT/written.bin"   # for the host check of the dump
mtd_debug read /dev/mtd5 0 65536 /tmp/before > /dev/null
bench_pattern 2752512 65536 > /tmp/p1
expect_same "the block before the write keeps the pattern" /tmp/p1 /tmp/before

# Erase the configuration partition: 0xff throughout, neighbours untouched.
expect_ok "erase config" flash_erase -q /dev/mtd3 0 0
mtd_debug read /dev/mtd3 0 393216 /tmp/cfg > /dev/null
dd if=/dev/zero bs=65536 count=6 2>/dev/null | tr '\000' '\377' > /tmp/ff
expect_same "erased config holds 0xff" /tmp/ff /tmp/cfg
mtd_debug read /dev/mtd2 0 65536 /tmp/env > /dev/null
bench_pattern 327680 65536 > /tmp/p2
expect_same "env before config keeps the pattern" /tmp/p2 /tmp/env
mtd_debug read /dev/mtd0 786432 4096 /tmp/after > /dev/null
bench_pattern 786432 4096 > /tmp/p3
expect_same "kernel after config keeps the pattern" /tmp/p3 /tmp/after
