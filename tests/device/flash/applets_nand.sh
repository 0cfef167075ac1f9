# SPDX-License-Identifier: Apache-2.0
# flash_eraseall on nandsim (board 13's NAND, 128 KiB blocks) with chip block 24, the
# third block of /dev/mtd1, marked bad: the block is skipped with its message, gets no
# progress line and no erase, and keeps what it held. Flash is read with mtd-utils.
U=/usr/bin/update
BLOCK=131072

expect_eq "mtd1 holds one bad block" 1 "$(cat /sys/class/mtd/mtd1/bad_blocks)"

# Every block of mtd1 written with data first (the bad one too: nandsim stores it).
head -c $((6 * BLOCK)) /dev/urandom > /tmp/data
expect_ok "fill mtd1" mtd_debug write /dev/mtd1 0 $((6 * BLOCK)) /tmp/data
mtd_debug read /dev/mtd1 $((2 * BLOCK)) $BLOCK /tmp/bad.before > /dev/null 2>&1
dd if=/tmp/data bs=$BLOCK skip=2 count=1 2>/dev/null > /tmp/bad.data
expect_same "the bad block holds the data written to it" /tmp/bad.data /tmp/bad.before

"$U" flash_eraseall /dev/mtd1 > /tmp/ea.out 2> /tmp/ea.err
expect_eq "flash_eraseall over a bad block: status" 0 $?
expect_eq "nothing on standard error" "" "$(cat /tmp/ea.err)"
printf '\rErasing 128 Kibyte @ 0 -  0%% complete.\rErasing 128 Kibyte @ 20000 - 16%% complete.update: \nSkipping bad block at 0x00040000\n\rErasing 128 Kibyte @ 60000 - 50%% complete.\rErasing 128 Kibyte @ 80000 - 66%% complete.\rErasing 128 Kibyte @ a0000 - 83%% complete.\rErasing 128 Kibyte @ c0000 - 100%% complete.\n' \
    > /tmp/ea.want
expect_same "progress and skip lines, byte for byte" /tmp/ea.want /tmp/ea.out

mtd_debug read /dev/mtd1 $((2 * BLOCK)) $BLOCK /tmp/bad.after > /dev/null 2>&1
expect_same "the bad block keeps its data" /tmp/bad.before /tmp/bad.after
dd if=/dev/zero bs=$BLOCK count=1 2>/dev/null | tr '\000' '\377' > /tmp/ff
for b in 0 1 3 4 5; do
    mtd_debug read /dev/mtd1 $((b * BLOCK)) $BLOCK /tmp/blk > /dev/null 2>&1
    expect_same "good block $b erased" /tmp/ff /tmp/blk
done
