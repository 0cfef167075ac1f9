# SPDX-License-Identifier: Apache-2.0
# The updater's flashcp and flash_eraseall applets on board 12's NOR chip (mtdram) and on
# the bench's fault MTD device, each error path made to happen; then the applets timed
# against the raw mtd-utils doing the same work. Flash is read back with mtd-utils only.
U=/usr/bin/update
KIB=1024
BLOCK=65536
PROG=2752512          # chip offset of /dev/mtd5 (program)
PROG_SIZE=13434880

ff() { dd if=/dev/zero bs="$1" count=1 2>/dev/null | tr '\000' '\377'; }
chip_dump() { mtd_debug read /dev/mtd0 0 16777216 "$1" > /dev/null; }
# part FILE OFFSET LENGTH (both multiples of 4 KiB): that range of FILE
part() { dd if="$1" bs=4096 skip=$(($2 / 4096)) count=$(($3 / 4096)) 2>/dev/null; }
# run NAME ARGS...: the applet with its stdout, stderr and status in /tmp/NAME.{out,err,rc}
run() {
    n=$1; shift
    "$U" "$@" > "/tmp/$n.out" 2> "/tmp/$n.err"
    echo $? > "/tmp/$n.rc"
}
expect_run() {  # expect_run NAME STATUS STDERR-TEXT (printf format)
    expect_eq "$1: status" "$2" "$(cat "/tmp/$1.rc")"
    printf "$3" > "/tmp/$1.err.want"
    expect_same "$1: standard error" "/tmp/$1.err.want" "/tmp/$1.err"
}
fault() {  # fault CONFIG...: a new fault device; FDEV names it
    echo "$*" > /proc/boardsim/faultmtd || bench_fail_now "fault device refused '$*'"
    FDEV=/dev/$(cut -d' ' -f1 /proc/boardsim/faultmtd)
}
fault_count() { sed "s/.* $1=\([0-9]*\).*/\1/" /proc/boardsim/faultmtd; }

# ---- flashcp: a slice of a package at the program partition's chip offset ----------------
dd if=/dev/urandom of=/tmp/pkg bs=4096 count=30 2>/dev/null   # 122880 bytes
L=100000                                                       # 2 blocks, not block-aligned
chip_dump /tmp/chip0
run slice flashcp -g 4096 -l $L -o $PROG /tmp/pkg /dev/mtd0
expect_run slice 0 ""
bench_dump mtd5 /tmp/mtd5
{
    dd if=/tmp/pkg bs=4096 skip=1 2>/dev/null | head -c $L
    ff $((2 * BLOCK - L))
    bench_pattern $((PROG + 2 * BLOCK)) $((PROG_SIZE - 2 * BLOCK))
} > /tmp/mtd5.want
expect_same "slice at the start of mtd5, erased rest of its blocks, pattern after" /tmp/mtd5.want /tmp/mtd5
chip_dump /tmp/chip1
{ part /tmp/chip0 0 $PROG; cat /tmp/mtd5.want; part /tmp/chip0 $((PROG + PROG_SIZE)) $((16777216 - PROG - PROG_SIZE)); } \
    > /tmp/chip1.want
expect_same "nothing outside the two erased blocks changed" /tmp/chip1.want /tmp/chip1

# Progress of a 20000-byte copy, byte for byte: one block, chunks of 8192, 8192 and 3616.
run progress flashcp -g 0 -l 20000 -o 0x300000 /tmp/pkg /dev/mtd0
expect_run progress 0 ""
printf '\rErasing block: 1/1 (100%%) \n\rWriting kb: 0/19 (0%%) \rWriting kb: 8/19 (42%%) \rWriting kb: 16/19 (84%%) \n\rVerifying kb: 0/19 (0%%) \rVerifying kb: 8/19 (42%%) \rVerifying kb: 16/19 (84%%) \n' \
    > /tmp/progress.want
expect_same "progress lines of a 20000-byte copy" /tmp/progress.want /tmp/progress.out
mtd_debug read /dev/mtd0 0x300000 20000 /tmp/progress.back > /dev/null
head -c 20000 /tmp/pkg > /tmp/progress.src
expect_same "20000 bytes in flash" /tmp/progress.src /tmp/progress.back

# Options after the operands, with a getopt that stops at the first operand (as on a
# C library that does not reorder): refused with the usage text, never the whole file
# at chip offset 0; a word after DEVICE likewise.
chip_dump /tmp/chip2
USAGE='Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n'
POSIXLY_CORRECT=1 run late_opts flashcp /tmp/pkg /dev/mtd0 -l 100 -o 0xC0010
expect_run late_opts 1 "$USAGE"
run extra_word flashcp -o $PROG /tmp/pkg /dev/mtd0 /dev/mtd5
expect_run extra_word 1 "$USAGE"
chip_dump /tmp/chip3
expect_same "options after the operands: flash unchanged" /tmp/chip2 /tmp/chip3
rm -f /tmp/chip2 /tmp/chip3

# Length 0 and an empty file: nothing erased, three bare newlines.
: > /tmp/empty
chip_dump /tmp/chip2
run empty flashcp -o $PROG /tmp/empty /dev/mtd0
expect_run empty 0 ""
printf '\n\n\n' > /tmp/empty.want
expect_same "empty copy prints only the three newlines" /tmp/empty.want /tmp/empty.out
chip_dump /tmp/chip3
expect_same "empty copy leaves the chip alone" /tmp/chip2 /tmp/chip3

# An unaligned flash offset goes to MEMERASE as it is; mtdram refuses it.
run unaligned flashcp -l 4096 -o $((PROG + 1)) /tmp/pkg /dev/mtd0
expect_run unaligned 1 'update: erase error at 0x2a0001 on /dev/mtd0 (error Invalid argument)\n'

# A regular file as DEVICE.
: > /tmp/notmtd
run regular flashcp /tmp/pkg /tmp/notmtd
expect_run regular 1 'update: /tmp/notmtd is not a MTD flash device\n'

# FILE shorter than offset + length: the first read of the write pass is short, after the erase.
run short flashcp -g 118784 -l 8192 -o 0x310000 /tmp/pkg /dev/mtd0
expect_run short 1 'update: short read\n'
printf '\rErasing block: 1/1 (100%%) \n\rWriting kb: 0/8 (0%%) ' > /tmp/short.want
expect_same "short read after the erase" /tmp/short.want /tmp/short.out
mtd_debug read /dev/mtd0 0x310000 $BLOCK /tmp/short.back > /dev/null
ff $BLOCK > /tmp/ff64k
expect_same "the block was erased" /tmp/ff64k /tmp/short.back

run usage flashcp -v /tmp/pkg /dev/mtd0
expect_run usage 1 'Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n'

# ---- flashcp on the fault device -----------------------------------------------------------
head -c 204800 /dev/urandom > /tmp/img
fault type=nor size=262144 erasesize=65536 erasefail=2
run cp_erasefail flashcp /tmp/img $FDEV
expect_run cp_erasefail 1 "update: erase error at 0x20000 on $FDEV (error Input/output error)\n"
expect_eq "erase failure: two blocks erased, nothing written" "2 0" "$(fault_count erases) $(fault_count writes)"
fault type=nor size=262144 erasesize=65536 shortwrite=70000
run cp_short flashcp /tmp/img $FDEV
expect_run cp_short 1 "update: write error at 0x10000 on $FDEV, write returned 4464 (error No space left on device)\n"
fault type=nor size=262144 erasesize=65536 corrupt=1
run cp_mismatch flashcp /tmp/img $FDEV
expect_run cp_mismatch 1 'update: verification mismatch at 0x10000\n'
fault type=nor size=262144 erasesize=0
run cp_noerase flashcp /tmp/img $FDEV
expect_run cp_noerase 1 "update: $FDEV reports erase block size 0\n"

# ---- flash_eraseall -------------------------------------------------------------------------
# The whole 16 MiB chip: 256 erases, one progress line before each, then the 100% line.
run chip flash_eraseall /dev/mtd0
expect_run chip 0 ""
expect_eq "256 block lines and the final one" 257 "$(tr '\r' '\n' < /tmp/chip.out | grep -c '^Erasing 64 Kibyte @ ')"
tr '\r' '\n' < /tmp/chip.out | sed -n '2p;$p' > /tmp/chip.lines
printf 'Erasing 64 Kibyte @ 0 -  0%% complete.\nErasing 64 Kibyte @ 1000000 - 100%% complete.\n' > /tmp/chip.lines.want
expect_same "first and last progress lines" /tmp/chip.lines.want /tmp/chip.lines
printf '\rErasing 64 Kibyte @ 0 -  0%% complete.\rErasing 64 Kibyte @ 10000 -  0%% complete.' > /tmp/chip.head.want
head -c "$(wc -c < /tmp/chip.head.want)" /tmp/chip.out > /tmp/chip.head
expect_same "output starts with the first two lines, byte for byte" /tmp/chip.head.want /tmp/chip.head
printf '\rErasing 64 Kibyte @ ff0000 - 99%% complete.\rErasing 64 Kibyte @ 1000000 - 100%% complete.\n' > /tmp/chip.tail.want
tail -c "$(wc -c < /tmp/chip.tail.want)" /tmp/chip.out > /tmp/chip.tail
expect_same "output ends with the last block's line, the 100% line and a newline" /tmp/chip.tail.want /tmp/chip.tail
chip_dump /tmp/chip4
ff 16777216 > /tmp/ff16m
expect_same "whole chip erased" /tmp/ff16m /tmp/chip4

# A 16 MiB NOR device whose bad-block query answers EOPNOTSUPP: checking stops, all erased.
fault type=nor size=16777216 erasesize=65536 badquery=95
run nor_nobb flash_eraseall $FDEV
expect_run nor_nobb 0 ""
expect_eq "EOPNOTSUPP on NOR: 256 erases" 256 "$(fault_count erases)"
# The same answer from a NAND device ends the run before any erase.
fault type=nand size=1048576 erasesize=131072 badquery=95
run nand_nobb flash_eraseall $FDEV
expect_run nand_nobb 1 'update: bad block check not available\n'
expect_eq "EOPNOTSUPP on NAND: nothing erased" 0 "$(fault_count erases)"
fault type=nand size=1048576 erasesize=131072 badquery=5
run bb_error flash_eraseall $FDEV
expect_run bb_error 1 'update: MEMGETBADBLOCK error (error Input/output error)\n'
expect_eq "bad-block query error: nothing erased" 0 "$(fault_count erases)"
fault type=nor size=262144 erasesize=65536 erasefail=3
run ea_erasefail flash_eraseall $FDEV
expect_run ea_erasefail 1 'update: ioctl 0x40084d02 failed (error Input/output error)\n'
expect_eq "erase failure at block 3: three erased" 3 "$(fault_count erases)"
fault type=nor size=0 erasesize=65536
run size0 flash_eraseall $FDEV
expect_run size0 0 ""
printf '\rErasing 64 Kibyte @ 0 - 100%% complete.\n' > /tmp/size0.want
expect_same "size 0: only the 100% line" /tmp/size0.want /tmp/size0.out
fault type=nor size=262144 erasesize=0
run ea_noerase flash_eraseall $FDEV
expect_run ea_noerase 1 "update: $FDEV reports erase block size 0\n"
run ea_regular flash_eraseall /tmp/notmtd
expect_run ea_regular 1 'update: /tmp/notmtd: not a char device\n'
echo remove > /proc/boardsim/faultmtd

# ---- Timing against the raw tools, the same work on the same bytes -------------------------
# flashcp of a 12 MiB slice against mtd_debug erase, write and read of the same range, and
# flash_eraseall of the chip against flash_erase (with its progress shown, as ours always
# is, and with -q). Five interleaved runs, the best of each; a process start alone costs
# about 40 ms here, most of a whole-chip erase of mtdram.
now() { awk '/^now at/ { print $3; exit }' /proc/timer_list; }   # nanoseconds
us() { echo $(( ($2 - $1) / 1000 )); }
best() { [ -z "$2" ] || [ "$1" -lt "$2" ] && echo "$1" || echo "$2"; }
head -c 12582912 /dev/urandom > /tmp/big
b_cp= b_raw= b_ea= b_fe= b_feq=
for i in 1 2 3 4 5; do
    t0=$(now); "$U" flashcp -o $PROG /tmp/big /dev/mtd0 > /tmp/t.out 2>&1 || bench_fail_now "timed flashcp failed"
    t1=$(now)
    if [ $i = 1 ]; then
        mtd_debug read /dev/mtd0 $PROG 12582912 /tmp/big.back > /dev/null 2>&1
        cmp -s /tmp/big /tmp/big.back || bench_fail_now "timed flashcp: flash differs from the file"
    fi
    flash_erase -q /dev/mtd0 0 0
    t2=$(now)
    mtd_debug erase /dev/mtd0 $PROG 12582912 > /dev/null 2>&1 &&
        mtd_debug write /dev/mtd0 $PROG 12582912 /tmp/big > /dev/null 2>&1 &&
        mtd_debug read /dev/mtd0 $PROG 12582912 /tmp/big.back > /dev/null 2>&1 || bench_fail_now "mtd_debug failed"
    t3=$(now)
    [ $i = 1 ] && { cmp -s /tmp/big /tmp/big.back || bench_fail_now "mtd_debug read back differs"; }
    t4=$(now); "$U" flash_eraseall /dev/mtd0 > /tmp/t.out 2>&1 || bench_fail_now "timed flash_eraseall failed"
    t5=$(now); flash_erase /dev/mtd0 0 0 > /tmp/t.out 2>&1 || bench_fail_now "flash_erase failed"
    t6=$(now); flash_erase -q /dev/mtd0 0 0 || bench_fail_now "flash_erase -q failed"
    t7=$(now)
    echo "timing run $i (us): flashcp $(us $t0 $t1), mtd_debug erase+write+read $(us $t2 $t3)," \
         "flash_eraseall $(us $t4 $t5), flash_erase $(us $t5 $t6), flash_erase -q $(us $t6 $t7)"
    b_cp=$(best $(us $t0 $t1) "$b_cp") b_raw=$(best $(us $t2 $t3) "$b_raw")
    b_ea=$(best $(us $t4 $t5) "$b_ea") b_fe=$(best $(us $t5 $t6) "$b_fe") b_feq=$(best $(us $t6 $t7) "$b_feq")
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
{
    echo "flashcp 12 MiB to /dev/mtd0: $b_cp us; mtd_debug erase+write+read: $b_raw us; ratio $(ratio $b_cp $b_raw)"
    echo "flash_eraseall 16 MiB: $b_ea us; flash_erase: $b_fe us, ratio $(ratio $b_ea $b_fe); flash_erase -q: $b_feq us, ratio $(ratio $b_ea $b_feq)"
} | tee "$BENCH_OUT/flash_timing.txt"
# The work behind those numbers, counted on a 16 MiB fault device: flash_erase erases the
# whole chip with one request, flash_eraseall block by block with a bad-block query each.
fault type=nor size=16777216 erasesize=65536
"$U" flash_eraseall $FDEV > /dev/null 2>&1
n_ea=$(fault_count erases)
fault type=nor size=16777216 erasesize=65536
flash_erase -q $FDEV 0 0
n_fe=$(fault_count erases)
echo remove > /proc/boardsim/faultmtd
echo "erase requests for 16 MiB: flash_eraseall $n_ea, flash_erase $n_fe" | tee -a "$BENCH_OUT/flash_timing.txt"
expect_eq "flash_eraseall erases block by block" 256 "$n_ea"
