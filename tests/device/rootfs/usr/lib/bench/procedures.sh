# SPDX-License-Identifier: Apache-2.0
# Helpers of the update procedure scenarios, part of the bench library (sourced by
# lib.sh): small images, packages of board 12's layout, the run of an update with its
# progress recorder, flash and reboot checks.

PROC_LIB=/usr/lib/bench/procedures
PROC_RATE_RECORDER=$PROC_LIB/librate_record.so
PROC_DOUBLE=$PROC_LIB/argv_double
PROC_RATES=/tmp/rate_sequence.log
PROC_OUT=/tmp/update_out.txt
PROC_CHIP=16777216
PROC_BLOCK=65536

# Board 12: package entries and chip offsets of the images.
PROC_IDX_UBOOT=0 PROC_IDX_KERNEL=3 PROC_IDX_PROGRAM=4 PROC_IDX_UPDATER=8 PROC_IDX_CUSTOM=10
PROC_OFF_UBOOT=0 PROC_OFF_KERNEL=$((0xc0000)) PROC_OFF_PROGRAM=$((0x2a0000))

PROC_IMG=/tmp/img
# The images: kernel 300 KiB, program 400 KiB, boot loader 100 KiB (random bytes).
proc_images() {
    mkdir -p "$PROC_IMG"
    bench_image "$PROC_IMG/uImage.bin" 307200
    bench_image "$PROC_IMG/rootfs.bin" 409600
    bench_image "$PROC_IMG/uboot.bin" 102400
}

# proc_package OUT [--updater FILE | --no-updater] [--uboot] [make_package options...,
# --ec-key P256.pem among them]
# [INDEX=FILE[@OFFSET]...]: a signed package with kernel and program at their chip offsets
# and, by default, the built updater itself as the package's updater.
proc_package() {
    pp_out=$1; shift
    pp_updater=/usr/bin/update
    pp_uboot=
    pp_opts=
    pp_extra=
    while [ $# -gt 0 ]; do
        case $1 in
            --updater) pp_updater=$2; shift ;;
            --no-updater) pp_updater= ;;
            --uboot) pp_uboot=1 ;;
            --unsigned) pp_opts="$pp_opts --unsigned" ;;
            --version|--compat|--count|--key|--ec-key) pp_opts="$pp_opts $1 '$2'"; shift ;;
            *=*) pp_extra="$pp_extra $1" ;;
            *) bench_fail_now "proc_package: unknown argument $1" ;;
        esac
        shift
    done
    eval "set -- $pp_opts"
    set -- "$@" "$pp_out" "$PROC_IDX_KERNEL=$PROC_IMG/uImage.bin@$PROC_OFF_KERNEL" \
        "$PROC_IDX_PROGRAM=$PROC_IMG/rootfs.bin@$PROC_OFF_PROGRAM" $pp_extra
    [ -z "$pp_updater" ] || set -- "$@" "$PROC_IDX_UPDATER=$pp_updater"
    [ -z "$pp_uboot" ] || set -- "$@" "$PROC_IDX_UBOOT=$PROC_IMG/uboot.bin@$PROC_OFF_UBOOT"
    mkdir -p "$(dirname "$pp_out")"
    bench_make_package "$@" || bench_fail_now "package $pp_out not built"
}

# proc_update ARGS...: runs the updater with the progress recorder, output in $PROC_OUT
# (also shown); sets PROC_STATUS. The recorded values start afresh.
proc_update() {
    rm -f "$PROC_RATES"
    proc_reboots_before=$(bench_reboots | wc -l)
    echo "+ update $*"
    LD_PRELOAD=$PROC_RATE_RECORDER bench_update "$@" > "$PROC_OUT" 2>&1 < /dev/null
    PROC_STATUS=$?
    sed 's/^/  | /' "$PROC_OUT"
}

# The progress values recorded in the last run, on one line.
proc_rates() {
    [ -f "$PROC_RATES" ] || return 0
    awk '$1 == "rate" { printf "%s%s", sep, $3; sep = " " } END { print "" }' "$PROC_RATES"
}

# proc_rates_match "V1 V2 ..." "ACTUAL": whether the values ACTUAL are V1 V2 ... in order,
# with, between two neighbours of them, only values strictly between the two: the rise of
# a step's value inside its flash write, which a write publishes as its blocks are done
# (how many depends on how fast the machine is).
proc_rates_match() {
    awk -v e="$1" -v a="$2" 'BEGIN {
        n = split(e, E, " "); m = split(a, A, " "); i = 1
        for (j = 1; j <= m; j++) {
            if (i <= n && A[j] == E[i]) { i++; continue }
            if (i > 1 && i <= n && A[j] + 0 > E[i - 1] + 0 && A[j] + 0 < E[i] + 0) continue
            exit 1
        }
        exit i == n + 1 ? 0 : 1
    }'
}

# proc_expect_rates WHAT "V1 V2 ...": the values written to the rate file, in order (the
# rise inside a write allowed, proc_rates_match).
proc_expect_rates() {
    pe_rates=$(proc_rates)
    if proc_rates_match "$2" "$pe_rates"; then
        echo "ok: $1"
    else
        bench_fail_now "$1: expected [$2] with only the rise inside a write between, got [$pe_rates]"
    fi
}

# proc_expect_reboot WHAT yes|no|command|twice: the last run did (or did not) reboot: "yes"
# the reboot procedure (three SIGTERMs of process 1, then "r" on the board's reset file),
# "twice" that of the package's updater and then that of the first process, "command" the
# single-image failure's shell command (busybox reboot, then "r").
proc_expect_reboot() {
    pr_new=$(( $(bench_reboots | wc -l) - proc_reboots_before ))
    pr_seen=$(bench_reboots | tail -n "$pr_new" | awk '/TERM/ { t++ } / rmc r/ { r++ } END { print t + 0, r + 0 }')
    case $2 in
        yes) expect_eq "$1" "3 1" "$pr_seen" ;;
        command) expect_eq "$1" "1 1" "$pr_seen" ;;
        twice) expect_eq "$1" "6 2" "$pr_seen" ;;
        *) expect_eq "$1" 0 "$pr_new" ;;
    esac
}

# proc_expect_out WHAT TEXT: the last run printed TEXT (fixed string).
proc_expect_out() {
    if grep -qF -- "$2" "$PROC_OUT"; then echo "ok: $1"; else bench_fail_now "$1: [$2] not printed"; fi
}

# proc_expect_flash WHAT [OFFSET=FILE]...: the whole chip holds the bench's pattern (or,
# when PROC_FLASH_BASE names a dump of the chip, that dump) except each image at its chip
# offset, followed by erased bytes to the end of its last erase block (the writer erases
# the blocks an image covers, from its offset); images are laid over each other in the
# order given.
proc_expect_flash() {
    pf_what=$1; shift
    if [ -n "${PROC_FLASH_BASE:-}" ]; then
        cp "$PROC_FLASH_BASE" /tmp/flash_expected.bin
    else
        bench_pattern 0 "$PROC_CHIP" > /tmp/flash_expected.bin
    fi
    for pf_spec in "$@"; do
        pf_off=${pf_spec%%=*} pf_file=${pf_spec#*=}
        pf_len=$(stat -c %s "$pf_file")
        pf_blocks=$(( (pf_len + PROC_BLOCK - 1) / PROC_BLOCK ))
        tr '\000' '\377' < /dev/zero | head -c $((pf_blocks * PROC_BLOCK)) > /tmp/flash_erased.bin
        dd if=/tmp/flash_erased.bin of=/tmp/flash_expected.bin bs=$PROC_BLOCK seek=$((pf_off / PROC_BLOCK)) \
            conv=notrunc 2> /dev/null
        dd if="$pf_file" of=/tmp/flash_expected.bin bs=$PROC_BLOCK seek=$((pf_off / PROC_BLOCK)) conv=notrunc 2> /dev/null
    done
    mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/flash_now.bin > /dev/null
    if cmp /tmp/flash_expected.bin /tmp/flash_now.bin > /tmp/flash_cmp.txt 2>&1; then
        echo "ok: $pf_what"
    else
        cat /tmp/flash_cmp.txt >&2
        bench_fail_now "$pf_what: flash differs"
    fi
    rm -f /tmp/flash_expected.bin /tmp/flash_now.bin /tmp/flash_erased.bin
}

# The flash untouched: the pattern everywhere.
proc_expect_pattern() { proc_expect_flash "$1"; }

# The update record of a full update: previous inner version, the package's, a date.
proc_expect_record() {
    pr_file=/var/runtime/log/update_record.log
    expect_eq "$1: record lines" 3 "$(wc -l < "$pr_file")"
    expect_eq "$1: previous version" "Previous Verion: $2" "$(sed -n 1p "$pr_file")"
    expect_eq "$1: package version" "Upgraded Verion: $3" "$(sed -n 2p "$pr_file")"
    expect_eq "$1: date" "$(date +%Y)" "$(sed -n 3p "$pr_file" | awk '{ print $NF }')"
}

# The recording double as a package's updater: proc_double STATUS [rm]; proc_argv prints
# what it recorded (one argument a line, "--" after each run) and forgets it.
proc_double() {
    echo "$1" > /tmp/argv_double.status
    if [ "${2:-}" = rm ]; then : > /tmp/argv_double.rm; else rm -f /tmp/argv_double.rm; fi
    rm -f /tmp/argv_double.log
}
proc_argv() {
    [ ! -f /tmp/argv_double.log ] || cat /tmp/argv_double.log
    rm -f /tmp/argv_double.log
}
# proc_expect_argv WHAT ARG...: the double ran once, with exactly these arguments.
proc_expect_argv() {
    pa_what=$1; shift
    pa_want=$(for a in "$@"; do printf '[%s]\n' "$a"; done; echo --)
    expect_eq "$pa_what" "$pa_want" "$(proc_argv)"
}

# proc_flash_tool [PATTERN [STATUS]]: /tmp/busybox, from which the writer runs the flashcp
# and flash_eraseall applets, becomes a wrapper of this build's updater that notes every
# call in /tmp/flash_calls.log and fails (with STATUS, default 1, writing nothing) the
# calls whose arguments match the shell pattern PATTERN (no blanks; ? stands for one).
# Only a direct installation keeps it: a hand-over puts the package's updater there.
proc_flash_tool() {
    cat > /tmp/busybox <<WRAPPER
#!/bin/sh
echo "\$*" >> /tmp/flash_calls.log
case "\$*" in ${1:-__no_call__}) exit ${2:-1} ;; esac
exec /usr/bin/update "\$@"
WRAPPER
    chmod 755 /tmp/busybox
    rm -f /tmp/flash_calls.log
}

# proc_flash_snapshot, then proc_expect_unchanged WHAT: the whole chip as it was.
proc_flash_snapshot() { mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/flash_before.bin > /dev/null; }
proc_expect_unchanged() {
    mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/flash_after.bin > /dev/null
    expect_same "$1" /tmp/flash_before.bin /tmp/flash_after.bin
    rm -f /tmp/flash_after.bin
}

# proc_corrupt FILE OFFSET: changes the byte at OFFSET (to another value, whatever it was).
proc_corrupt() {
    pc_old=$(dd if="$1" bs=1 skip="$2" count=1 2> /dev/null | od -An -tu1 | tr -d ' ')
    pc_new=$(( (pc_old + 1) % 256 ))
    printf "\\$(printf %o "$pc_new")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2> /dev/null
    pc_now=$(dd if="$1" bs=1 skip="$2" count=1 2> /dev/null | od -An -tu1 | tr -d ' ')
    expect_eq "byte $2 of $1 changed" "$pc_new" "$pc_now"
}

# proc_put_u32 FILE OFFSET VALUE: the 32-bit little-endian VALUE written at OFFSET.
proc_put_u32() {
    pu_v=$3
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((pu_v & 255)) $(((pu_v >> 8) & 255)) $(((pu_v >> 16) & 255)) \
        $(((pu_v >> 24) & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2> /dev/null
}

# proc_set_entry FILE INDEX length|offset|flash VALUE: one field of a table entry of the
# package, which is then signed again with the test key (the table lies outside the CRC).
proc_set_entry() {
    case $3 in length) ps_at=128 ;; offset) ps_at=132 ;; flash) ps_at=136 ;; esac
    proc_put_u32 "$1" $((2052 + 144 * $2 + ps_at)) "$4"
    update-pkg sign "$1" --key "$BENCH_KEY" --force > /dev/null 2>&1 || bench_fail_now "$1 not signed again"
}
