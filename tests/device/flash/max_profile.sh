# SPDX-License-Identifier: Apache-2.0
# Board 12 on the fault chip with the maximum profile (2 s per block erase, 3 ms per page):
# a full update whose kernel and program fill their partitions (30 and 205 blocks), the
# first attempt of the program write failing with an erase error 30 blocks into the
# program. The update completes without the watch firing, every block is erased once (the
# retry rewrites only the blocks that do not hold the image yet) and the chip is exact.
# About 11 minutes. Figures in out/max_profile.txt.
BLOCK=$PROC_BLOCK
KBLOCKS=30 PBLOCKS=205
FIG=$BENCH_OUT/max_profile.txt
figure() { echo "$*" | tee -a "$FIG"; }

mkdir -p $PROC_IMG
bench_image $PROC_IMG/uImage.bin $((KBLOCKS * BLOCK))
bench_image $PROC_IMG/rootfs.bin $((PBLOCKS * BLOCK))
proc_package /tmp/pkg/Program.bin --no-updater > /dev/null
bench_chip maximum
bench_chip set erasefail=$((PROC_OFF_PROGRAM / BLOCK + 30)) erasefails=1
bench_chip zero
t0=$(bench_now_us)
chip_update /tmp/pkg -wait
chip_observe
t1=$(bench_now_us)
figure "maximum profile, $KBLOCKS + $PBLOCKS blocks, erase error at program block 30 once:" \
       "status $UPDATE_STATUS after $(( (t1 - t0) / 1000000 )) s," \
       "$(bench_chip_count blocks) blocks erased, $(bench_chip_count writes) bytes written"
sed 's/^/  | /' /tmp/run.out | grep -v 'Writing block\|Verifying kb' | tail -n 40
expect_eq "update status" 0 "$UPDATE_STATUS"
expect_grep "the first program attempt failed" 'NOR flash write failed\[0\]' /tmp/run.out
if grep -q 'err:-10' /tmp/run.out; then bench_fail_now "the watch fired"; fi
expect_eq "every block erased once" $((KBLOCKS + PBLOCKS)) "$(bench_chip_count blocks)"
# The longest time without a rise of the block progress (a new write counts as one).
gap=$(awk '{ if (NR > 1 && $1 - p > g) g = $1 - p; p = $1 } END { printf "%d", g / 1000000 }' /tmp/observed)
figure "longest time without block progress: $gap s"
expect_ok "progress at least every 30 s" [ "$gap" -le 30 ]
proc_expect_flash "the chip holds the new kernel and program" \
    $PROC_OFF_KERNEL=$PROC_IMG/uImage.bin $PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin
