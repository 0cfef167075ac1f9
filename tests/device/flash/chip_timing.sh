# SPDX-License-Identifier: Apache-2.0
# Board 12 on the fault chip (BOARD faultnor): erase and program times of the typical
# profile within 5 % of the configured figures, the power-cut switch (an erase and a write
# cut short, every later erase and write refused, reads kept, power back), the counters and
# the snapshot. Times are those of the timed operation less the same operation on the
# instant chip, so that the tools' start-up is not counted.
BLOCK=65536
PROG=2752512                      # chip offset of /dev/mtd5 (program)
ff() { dd if=/dev/zero bs="$1" count=1 2>/dev/null | tr '\000' '\377'; }
chip() { mtd_debug read /dev/mtd0 "$1" "$2" "$3" > /dev/null; }
# took_us CMD...: microseconds CMD took (its output dropped; fails the scenario on failure)
took_us() {
    t0=$(bench_now_us)
    "$@" > /dev/null 2>&1 || bench_fail_now "$* failed"
    echo $(( $(bench_now_us) - t0 ))
}
# within WHAT WANT_US GOT_US: GOT within 5 % of WANT
within() {
    echo "$1: $3 us for $2 us configured" | tee -a "$BENCH_OUT/chip_timing.txt"
    expect_ok "$1 within 5 %" [ $(( ($3 - $2) * 100 )) -le $(( $2 * 5 )) -a $(( ($2 - $3) * 100 )) -le $(( $2 * 5 )) ]
}

expect_grep "the chip is the fault device" '^mtd0 type=nor size=16777216 erasesize=65536 ' /proc/boardsim/faultmtd
expect_eq "partition mtd5 is board 12's program" "$(printf '%x' 13434880)" "$(grep '^mtd5:' /proc/mtd | cut -d' ' -f2 | sed 's/^0*//')"
bench_pattern 0 16777216 > /tmp/pattern
chip 0 16777216 /tmp/chip0
expect_same "the chip starts with the pattern" /tmp/pattern /tmp/chip0
head -c 1048576 /dev/urandom > /tmp/data

# ---- Timing: 16 blocks erased, 1 MiB (4096 pages) written --------------------------------
bench_chip instant
e0=$(took_us flash_erase /dev/mtd5 0 16)
w0=$(took_us mtd_debug write /dev/mtd5 0 1048576 /tmp/data)
bench_chip typical
expect_eq "typical profile" "150000 400 256" "$(bench_chip_count erase_us) $(bench_chip_count page_us) $(bench_chip_count page)"
bench_chip zero
e1=$(took_us flash_erase /dev/mtd5 0 16)
expect_eq "16 blocks counted" 16 "$(bench_chip_count blocks)"
w1=$(took_us mtd_debug write /dev/mtd5 0 1048576 /tmp/data)
expect_eq "1 MiB counted" 1048576 "$(bench_chip_count writes)"
within "flash_erase of 16 blocks" $((16 * 150000)) $((e1 - e0))
within "mtd_debug write of 1 MiB" $((4096 * 400)) $((w1 - w0))
chip $PROG 1048576 /tmp/back
expect_same "the data is in flash" /tmp/data /tmp/back

# ---- Power cut during an erase: whole blocks, then a prefix of one ------------------------
bench_chip snapshot
bench_chip zero
mtd_debug erase /dev/mtd5 0 1048576 > /dev/null 2>&1 &
pid=$!
sleep 1
bench_chip set power=off
t_cut=$(bench_now_us)
wait $pid
st=$?
expect_ok "the cut erase fails" [ $st -ne 0 ]
expect_ok "the erase stopped within a few ms" [ $(( $(bench_now_us) - t_cut )) -lt 100000 ]
expect_eq "power state" off "$(bench_chip_count power)"
chip $PROG 1048576 /tmp/cut
n=$(bench_chip_count blocks)
expect_ok "some whole blocks erased, not all ($n)" [ "$n" -ge 3 -a "$n" -le 10 ]
# The block under way: erased from its start, then the old data.
ff 1048576 > /tmp/ff
k=$(cmp /tmp/cut /tmp/ff 2>/dev/null | sed 's/.* \(byte\|char\) \([0-9]*\).*/\2/')
k=$((k - 1 - n * BLOCK))
echo "erase cut after $n blocks and $k bytes of the next" | tee -a "$BENCH_OUT/chip_timing.txt"
expect_ok "the prefix lies inside the next block" [ "$k" -ge 0 -a "$k" -lt $BLOCK ]
{ ff $((n * BLOCK + k)); tail -c +$((n * BLOCK + k + 1)) /tmp/data; } > /tmp/cut.want
expect_same "erased blocks, an erased prefix, old data after it" /tmp/cut.want /tmp/cut
expect_fail "an erase without power fails" mtd_debug erase /dev/mtd5 $((12 * BLOCK)) $BLOCK
expect_fail "a write without power fails" mtd_debug write /dev/mtd5 $((12 * BLOCK)) 4096 /tmp/data
chip $PROG 1048576 /tmp/cut2
expect_same "nothing changed without power, reads work" /tmp/cut.want /tmp/cut2
bench_chip set power=on
expect_ok "power back: erasing works" flash_erase /dev/mtd5 0 16

# ---- Power cut during a write: whole pages ------------------------------------------------
bench_chip zero
mtd_debug write /dev/mtd5 0 1048576 /tmp/data > /dev/null 2>&1 &
pid=$!
sleep 1
bench_chip set power=off
wait $pid
expect_ok "the cut write fails" [ $? -ne 0 ]
w=$(bench_chip_count writes)
echo "write cut after $w bytes" | tee -a "$BENCH_OUT/chip_timing.txt"
expect_ok "a part written ($w bytes), in whole pages" [ "$w" -gt 0 -a "$w" -lt 1048576 -a $((w % 256)) -eq 0 ]
chip $PROG 1048576 /tmp/cutw
{ head -c "$w" /tmp/data; ff $((1048576 - w)); } > /tmp/cutw.want
expect_same "the pages written, erased after them" /tmp/cutw.want /tmp/cutw

# ---- Restore: the snapshot's content, power on, counters zero -------------------------------
bench_chip restore
expect_eq "power on after restore" on "$(bench_chip_count power)"
expect_eq "counters zero" "0 0 0" "$(bench_chip_count erases) $(bench_chip_count writes) $(bench_chip_count blocks)"
chip $PROG 1048576 /tmp/back
expect_same "the snapshot's content is back" /tmp/data /tmp/back
