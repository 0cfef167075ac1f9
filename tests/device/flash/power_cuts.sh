# SPDX-License-Identifier: Apache-2.0
# Board 12 on the fault chip with the typical profile (BOARD faultnor): full updates timed
# (the write phase against the chip's own time for the blocks that differ, the whole run,
# the power-cut windows for a program sharing 0 % and 90 % of its blocks with the
# installed one, a second run on the chip it left), then the power cut at CUTS moments
# spread over the write phase, each on a fresh installed chip: the chip judged block by
# block (nothing outside the images changed, at most one block of each image neither old
# nor new), then, with power back, the same update again completes, leaves the chip equal
# to a good update's and erases only the blocks that were not new yet. Figures in
# out/power_cuts.txt. A SIGTERM to the updater while it writes ends its flash tool with it.
CUTS=${CUTS:-20}
BLOCK=$PROC_BLOCK
KOFF=$PROC_OFF_KERNEL POFF=$PROC_OFF_PROGRAM
KBLOCKS=4 PBLOCKS=20
KLEN=$((KBLOCKS * BLOCK - 6000)) PLEN=$((PBLOCKS * BLOCK - 1234))   # last blocks partly used
FIG=$BENCH_OUT/power_cuts.txt
ff() { tr '\000' '\377' < /dev/zero | head -c "$1"; }
figure() { echo "$*" | tee -a "$FIG"; }
chip_read() { mtd_debug read /dev/mtd0 0 $PROC_CHIP "$1" > /dev/null; }
# lay CHIP OFFSET FILE BLOCKS: FILE at OFFSET of the chip image, erased to its blocks' end
lay() {
    { cat "$3"; ff $(($4 * BLOCK - $(stat -c %s "$3"))); } |
        dd of="$1" bs=$BLOCK seek=$(($2 / BLOCK)) conv=notrunc 2> /dev/null
}
# sums CHIP OUT: the md5 of each block of both images, in order, one a line
sums() {
    for b in $(seq $((KOFF / BLOCK)) $((KOFF / BLOCK + KBLOCKS - 1))) \
             $(seq $((POFF / BLOCK)) $((POFF / BLOCK + PBLOCKS - 1))); do
        dd if="$1" bs=$BLOCK skip=$b count=1 2> /dev/null | md5sum | cut -d' ' -f1
    done > "$2"
}
# classes CUT_SUMS: one letter per image block, N new, O old, X neither; "KKKK PPPP..."
classes() {
    paste -d' ' /tmp/old.sums /tmp/new.sums "$1" |
        awk -v k=$KBLOCKS '{ c = $3 == $2 ? "N" : ($3 == $1 ? "O" : "X"); s = s c; if (NR == k) s = s " " }
                           END { print s }'
}
# ---- The installed chip: old kernel and program, the rest the pattern --------------------
bench_chip instant
bench_image /tmp/k0 $KLEN
bench_image /tmp/p0 $PLEN
chip_read /tmp/old.bin
lay /tmp/old.bin $KOFF /tmp/k0 $KBLOCKS
lay /tmp/old.bin $POFF /tmp/p0 $PBLOCKS
mtd_debug erase /dev/mtd0 $KOFF $((KBLOCKS * BLOCK)) > /dev/null
mtd_debug erase /dev/mtd0 $POFF $((PBLOCKS * BLOCK)) > /dev/null
for r in $KOFF:$KBLOCKS $POFF:$PBLOCKS; do
    dd if=/tmp/old.bin of=/tmp/range.bin bs=$BLOCK skip=$((${r%:*} / BLOCK)) count=${r#*:} 2> /dev/null
    mtd_debug write /dev/mtd0 ${r%:*} $((${r#*:} * BLOCK)) /tmp/range.bin > /dev/null
done
chip_read /tmp/now.bin
expect_same "installed chip" /tmp/old.bin /tmp/now.bin
bench_chip snapshot
sums /tmp/old.bin /tmp/old.sums

# package PROGRAM: the package of a new kernel and PROGRAM (no updater entry: installed
# directly), and the chip a good update leaves (/tmp/new.bin, its sums)
mkdir -p $PROC_IMG
bench_image $PROC_IMG/uImage.bin $KLEN
package() {
    cp "$1" $PROC_IMG/rootfs.bin
    proc_package /tmp/pkg/Program.bin --no-updater > /dev/null
    cp /tmp/old.bin /tmp/new.bin
    lay /tmp/new.bin $KOFF $PROC_IMG/uImage.bin $KBLOCKS
    lay /tmp/new.bin $POFF $PROC_IMG/rootfs.bin $PBLOCKS
    sums /tmp/new.bin /tmp/new.sums
}

# timed_run WHAT [check]: a full update on the installed chip with its reboot; figures
timed_run() {
    bench_chip restore
    bench_chip typical
    mark=$(time_mark)
    chip_update /tmp/pkg
    chip_observe
    # The chip's figures before anything else reads it.
    blocks=$(bench_chip_count blocks) writes=$(bench_chip_count writes)
    phase=$(( $(bench_chip_count last) - $(bench_chip_count first) ))
    expect_eq "$1: update status" 0 "$UPDATE_STATUS"
    expect_ok "$1: reboot requested" wait_until 20 grep -q ' TERM from pid ' /var/bench/reboot.log
    term=$(awk -v m="$mark" '$1 > m && / TERM from pid / { print $1; exit }' /var/bench/reboot.log)
    chip_read /tmp/now.bin
    expect_same "$1: the chip of a good update" /tmp/new.bin /tmp/now.bin
    own=$(( blocks * 150000 + (writes + 255) / 256 * 400 ))
    RUN_TOOLS=$(chip_tools_us)
    whole=$(awk -v a="$mark" -v b="$term" 'BEGIN { printf "%d", (b - a) * 1000000 }')
    kwin=$(chip_window $KBLOCKS) pwin=$(chip_window $PBLOCKS)
    figure "$1: $blocks blocks erased, $writes bytes written; write phase $phase us, chip's own time $own us," \
           "ratio $(awk -v a=$phase -v b=$own 'BEGIN { printf "%.3f", a / b }');" \
           "whole run to the first SIGTERM $whole us; flash tools $RUN_TOOLS us"
    figure "$1: windows: kernel $kwin us ($(awk -v a=$kwin -v b=$whole 'BEGIN { printf "%.1f", 100 * a / b }') %)," \
           "program $pwin us ($(awk -v a=$pwin -v b=$whole 'BEGIN { printf "%.1f", 100 * a / b }') %) of the run"
    [ "${2:-}" = check ] &&
        expect_ok "$1: write phase at most 1.15 x the chip's own time" [ $((phase * 100)) -le $((own * 115)) ]
}

# ---- A program sharing 90 % of its blocks (18 of 20) with the installed one ---------------
{ head -c $((3 * BLOCK)) /tmp/p0; head -c $BLOCK /dev/urandom; dd if=/tmp/p0 bs=$BLOCK skip=4 count=10 2> /dev/null
  head -c $BLOCK /dev/urandom; dd if=/tmp/p0 bs=$BLOCK skip=15 2> /dev/null; } > /tmp/p90
expect_eq "the 90 % program's size" $PLEN "$(stat -c %s /tmp/p90)"
package /tmp/p90
timed_run "90 % shared"

# ---- A program sharing nothing; the same update again on the chip it left ----------------
bench_image /tmp/p1 $PLEN
package /tmp/p1
timed_run "0 % shared" check
first_tools=$RUN_TOOLS
bench_chip zero
chip_update /tmp/pkg -wait
chip_observe
RUN_TOOLS=$(chip_tools_us)
expect_eq "second run: status" 0 "$UPDATE_STATUS"
expect_eq "second run: nothing erased or written" "0 0" "$(bench_chip_count blocks) $(bench_chip_count writes)"
figure "second run on the chip it left: flash tools $RUN_TOOLS us against $first_tools us" \
       "($(awk -v a=$RUN_TOOLS -v b=$first_tools 'BEGIN { printf "%.3f", a / b }') x)"
expect_ok "second run's write phase at most 0.1 x the first's" [ $((RUN_TOOLS * 10)) -le "$first_tools" ]
W=$first_tools

# ---- SIGTERM to the updater while it writes: its flash tool ends first, nothing more is written
bench_chip restore
bench_chip typical
chip_update /tmp/pkg -wait
wait_until 60 grep -q '^[1-9]' $CHIP_PROGRESS 2> /dev/null
kill -TERM $(pidof memupdate)
wait $UPID
expect_eq "SIGTERM: the updater ends by the signal" $((128 + 15)) $?
expect_fail "SIGTERM: its flash tool ended with it" chip_flashcp_running
w1=$(bench_chip_count writes)
sleep 1
expect_eq "SIGTERM: nothing written after the updater ended" "$w1" "$(bench_chip_count writes)"

# ---- Power cuts over the write phase -------------------------------------------------------
broken_k=0 broken_p=0
for i in $(seq 1 $CUTS); do
    bench_chip restore
    bench_chip typical
    chip_update /tmp/pkg -wait
    at=$(( W * (2 * i - 1) / (2 * CUTS) ))
    while [ ! -e $CHIP_PROGRESS ] && kill -0 $UPID 2> /dev/null; do usleep 10000; done
    usleep $at
    bench_chip set power=off
    # Everything stops with the power: the updater ends (it stops its flash tool first).
    kill -TERM $(pidof memupdate) 2> /dev/null
    wait $UPID
    expect_ok "cut $i: no flash tool left" wait_until 10 ! chip_flashcp_running
    chip_read /tmp/cut.bin
    # Nothing outside the images changed: the cut chip with the images' blocks of the old
    # one is the old chip.
    cp /tmp/cut.bin /tmp/cut_outside.bin
    dd if=/tmp/old.bin of=/tmp/cut_outside.bin bs=$BLOCK skip=$((KOFF / BLOCK)) seek=$((KOFF / BLOCK)) \
        count=$KBLOCKS conv=notrunc 2> /dev/null
    dd if=/tmp/old.bin of=/tmp/cut_outside.bin bs=$BLOCK skip=$((POFF / BLOCK)) seek=$((POFF / BLOCK)) \
        count=$PBLOCKS conv=notrunc 2> /dev/null
    expect_same "cut $i at $at us: nothing outside the images changed" /tmp/old.bin /tmp/cut_outside.bin
    sums /tmp/cut.bin /tmp/cut.sums
    cls=$(classes /tmp/cut.sums)
    k=${cls% *} p=${cls#* }
    figure "cut $i at $at us into the write phase: kernel $k program $p"
    nx_k=$(echo "$k" | tr -cd X | wc -c) nx_p=$(echo "$p" | tr -cd X | wc -c)
    expect_ok "cut $i: at most one kernel block neither old nor new" [ "$nx_k" -le 1 ]
    expect_ok "cut $i: at most one program block neither old nor new" [ "$nx_p" -le 1 ]
    case $k in *N*O*|*N*X*|*X*|*O*N*) broken_k=$((broken_k + 1)) ;; esac
    case $p in *N*O*|*N*X*|*X*|*O*N*) broken_p=$((broken_p + 1)) ;; esac
    # Power back: the same update again completes and erases only what was not new.
    not_new=$(echo "$k$p" | tr -cd OX | wc -c)
    bench_chip set power=on
    bench_chip zero
    bench_chip instant
    chip_update /tmp/pkg -wait
    wait $UPID
    expect_eq "cut $i: the update again succeeds" 0 $?
    expect_eq "cut $i: it erased the $not_new blocks that were not new" "$not_new" "$(bench_chip_count blocks)"
    chip_read /tmp/now.bin
    expect_same "cut $i: the chip of a good update" /tmp/new.bin /tmp/now.bin
done
figure "$CUTS cuts: kernel broken (mixed or partial) at $broken_k, program at $broken_p"
