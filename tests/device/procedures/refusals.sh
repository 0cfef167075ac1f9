# SPDX-License-Identifier: Apache-2.0
# Packages refused before anything is written, each with its message, its exit status,
# the failure value 101 as the last progress, the reboot procedure and the flash as it
# was: board not compatible, package missing, head unreadable, table unreadable, CRC
# mismatch (the package removed); signed packages whose table does not fit the file or
# the board (-14: an entry past the end, over the head, overlapping another, outside its
# partition; a data file as the package's updater), refused before anything of them is
# extracted or run; then check mode (no write, no reboot, the package left in place; the
# CRC compared even when forced; the table check; a version text filling its field; without
# the key only the CRC; an accepted package's plan and the verdict, none for a refused one).
bench_install_pub_key
proc_images

# refuse WHAT STATUS MESSAGE ARGS...: one refused update.
refuse() {
    rf_what=$1 rf_status=$2 rf_msg=$3; shift 3
    proc_update "$@"
    expect_eq "$rf_what: exit status" "$rf_status" "$PROC_STATUS"
    proc_expect_out "$rf_what: message" "$rf_msg"
    proc_expect_out "$rf_what: failure reported" "Update failed. System reboot soon..."
    expect_eq "$rf_what: last progress value" 101 "$(proc_rates | awk '{ print $NF }')"
    expect_eq "$rf_what: rate file" 101 "$(cat /tmp/update_rate.log)"
    proc_expect_reboot "$rf_what: reboot procedure" yes
    proc_expect_pattern "$rf_what: flash untouched"
}

proc_package /tmp/compat/Program.bin --compat 'OTHER-BOARD$NVR-99'
refuse "board not compatible (-8)" 248 "check update valid failed." -local /tmp/compat all
proc_expect_out "board not compatible: the check's own line" "Board type is not compatible."
expect_ok "board not compatible: a local request stops the daemons only after the checks" pidof daemon core

refuse "package missing (-3)" 253 "Failed to get Image head." -local /tmp/none all

mkdir -p /tmp/dirpkg/Program.bin
refuse "head unreadable (-5)" 251 "Failed to get Image head." -local /tmp/dirpkg all
expect_grep "head unreadable: reader's line" "Read version file failed!" /var/log/update.log

proc_package /tmp/notable/Program.bin
printf '\0\0\0\0' | dd of=/tmp/notable/Program.bin bs=1 seek=2048 conv=notrunc 2> /dev/null
refuse "table unreadable (-1)" 255 "update failed! please try again!" -local /tmp/notable all

proc_package /tmp/Program.bin
cp /tmp/Program.bin /tmp/good.bin
proc_corrupt /tmp/Program.bin 5000
refuse "CRC mismatch (-9)" 247 "update check crc failed." -local /tmp all
expect_fail "CRC mismatch: package removed" test -e /tmp/Program.bin

# The table against the file and the board (-14), signed packages: refused by the first
# process before the hand-over, or before the first write of a direct installation.
proc_len() { stat -c %s "$1"; }
KLEN=$(proc_len "$PROC_IMG/uImage.bin")
refuse_table() {
    rt_what=$1 rt_detail=$2; shift 2
    rm -f /tmp/busybox /tmp/ran
    refuse "$rt_what (-14)" 242 "update check package table failed." "$@"
    proc_expect_out "$rt_what: the entry named" "$rt_detail"
    expect_fail "$rt_what: nothing extracted" test -e /tmp/busybox
}
proc_package /tmp/tbl/Program.bin
cp /tmp/tbl/Program.bin /tmp/tbl.good
proc_set_entry /tmp/tbl/Program.bin "$PROC_IDX_UPDATER" offset $((0x40000000))
refuse_table "updater past the end of the file" "package entry 8 (update) ends at" -local /tmp/tbl all
cp /tmp/tbl.good /tmp/tbl/Program.bin
proc_set_entry /tmp/tbl/Program.bin "$PROC_IDX_KERNEL" offset 2048
refuse_table "kernel over the head" "package entry 3 (uImage.bin) starts at 2048, inside the 4096-byte head." \
    -local /tmp/tbl all
cp /tmp/tbl.good /tmp/tbl/Program.bin
proc_set_entry /tmp/tbl/Program.bin "$PROC_IDX_KERNEL" length $((KLEN + 1))
refuse_table "kernel overlapping the program" "package entry 4 (rootfs.bin) overlaps entry 3 (uImage.bin)." \
    -local /tmp/tbl all
cp /tmp/tbl.good /tmp/tbl/Program.bin
proc_set_entry /tmp/tbl/Program.bin "$PROC_IDX_KERNEL" flash 0
refuse_table "kernel at flash offset 0, over the boot loader" \
    "package entry 3 (uImage.bin): $KLEN bytes at flash offset 0x0 do not fit partition kernel (0xc0000, 0x1e0000 bytes)." \
    -local /tmp/tbl all
bench_image /tmp/img/big_kernel.bin 2097152
mkdir -p /tmp/big
bench_make_package /tmp/big/Program.bin "$PROC_IDX_KERNEL=/tmp/img/big_kernel.bin@$PROC_OFF_KERNEL" \
    "$PROC_IDX_PROGRAM=$PROC_IMG/rootfs.bin@$PROC_OFF_PROGRAM" "$PROC_IDX_UPDATER=/usr/bin/update" ||
    bench_fail_now "big package not built"
refuse_table "2 MiB kernel for the 1920 KiB partition" \
    "package entry 3 (big_kernel.bin): 2097152 bytes at flash offset 0xc0000 do not fit partition kernel" -local /tmp/big all
printf '#!/bin/sh\n: > /tmp/ran\n' > /tmp/img/data.sh
proc_package /tmp/data/Program.bin --updater /tmp/img/data.sh
refuse_table "a data file as the package's updater" \
    "package entry 8 (data.sh), the package's updater, is not a program for this machine." -local /tmp/data all
expect_fail "a data file as the package's updater: never run" test -e /tmp/ran
proc_package /tmp/direct/Program.bin --no-updater
proc_set_entry /tmp/direct/Program.bin "$PROC_IDX_PROGRAM" length $(($(proc_len "$PROC_IMG/rootfs.bin") + 1))
refuse_table "direct installation, program past the end of the file" "package entry 4 (rootfs.bin) ends at" \
    -local /tmp/direct all

# Check mode: verified, done with progress 0, nothing written, no reboot, package kept.
mkdir -p /tmp/chk
cp /tmp/good.bin /tmp/chk/Program.bin
proc_update -local /tmp/chk all -check
expect_eq "check: exit status" 0 "$PROC_STATUS"
expect_grep "check: signature verified" "Count sha256 over!" /var/log/update.log
proc_expect_rates "check: no progress value published" ""
proc_expect_reboot "check: no reboot" no
expect_same "check: package left in place" /tmp/good.bin /tmp/chk/Program.bin
proc_expect_pattern "check: flash untouched"
# What the update would do, then the verdict as the last line: this package hands over
# to its updater, which decides the writes.
expect_eq "check: the plan and the verdict" \
    "$(printf '%s\n' "plan: updater 'update' runs" "check: package accepted, nothing written")" \
    "$(grep -E '^(plan|check): ' "$PROC_OUT")"
expect_eq "check: the verdict last" "check: package accepted, nothing written" "$(tail -n 1 "$PROC_OUT")"
expect_grep "check: the plan in the log" "plan: updater 'update' runs" /var/log/update.log
# A package without an updater: the image steps this process would write.
proc_package /tmp/chkdirect/Program.bin --no-updater
proc_update -local /tmp/chkdirect all -check
expect_eq "check, direct installation: exit status" 0 "$PROC_STATUS"
expect_eq "check, direct installation: the plan and the verdict" "$(printf '%s\n' \
    "plan: uImage.bin 'uImage.bin' -> kernel (/dev/mtd0) at 0xc0000, 307200 bytes, 5 blocks" \
    "plan: Program.bin 'rootfs.bin' -> program (/dev/mtd0) at 0x2a0000, 409600 bytes, 7 blocks" \
    "check: package accepted, nothing written")" "$(grep -E '^(plan|check): ' "$PROC_OUT")"
proc_expect_pattern "check, direct installation: flash untouched"

cp /tmp/good.bin /tmp/Program.bin
proc_corrupt /tmp/Program.bin 5000
proc_update -local /tmp all -check -force
expect_eq "check, forced: CRC still compared (-9)" 247 "$PROC_STATUS"
proc_expect_out "check, forced: message" "update check crc failed."
proc_expect_out "check, forced: supervisor" "load or update failed!err:-9"
proc_expect_reboot "check, forced: no reboot" no
expect_fail "check, forced: temporary files removed" test -e /tmp/Program.bin

# Check mode makes the table check too: what it accepts, an update does not refuse.
mkdir -p /tmp/chktbl
cp /tmp/tbl.good /tmp/chktbl/Program.bin
proc_set_entry /tmp/chktbl/Program.bin "$PROC_IDX_KERNEL" length $((KLEN + 1))
proc_update -local /tmp/chktbl all -check
expect_eq "check, overlapping entries: exit status (-14)" 242 "$PROC_STATUS"
proc_expect_out "check, overlapping entries: the entry named" "package entry 4 (rootfs.bin) overlaps entry 3 (uImage.bin)."
proc_expect_reboot "check, overlapping entries: no reboot" no
expect_eq "check, overlapping entries: no plan, no verdict" "" "$(grep -E '^(plan|check): ' "$PROC_OUT")"
proc_expect_pattern "check, overlapping entries: flash untouched"

# A version text filling its whole 256-byte field, no NUL: its last character (the last
# digit of the CRC) is kept, and the package verifies.
mkdir -p /tmp/v256
cp /tmp/good.bin /tmp/v256/Program.bin
crc=$(update-pkg info /tmp/v256/Program.bin | sed -n 's/^crcSum: *//p')
tail='$bench$R1000P02$'$crc
inner=$(head -c $((256 - ${#tail})) /dev/zero | tr '\000' V)
printf '%s%s' "$inner" "$tail" | dd of=/tmp/v256/Program.bin bs=1 conv=notrunc 2> /dev/null
expect_eq "256-character version text" 256 "$(head -c 256 /tmp/v256/Program.bin | tr -d '\000' | wc -c)"
update-pkg sign /tmp/v256/Program.bin --key "$BENCH_KEY" --force > /dev/null 2>&1 || bench_fail_now "v256 not signed"
proc_update -local /tmp/v256 all -check
expect_eq "256-character version text: verified" 0 "$PROC_STATUS"
expect_grep "256-character version text: the whole CRC read" "crcSum:$crc, " /var/log/update.log

rm /.pub_key
: > /var/log/update.log
proc_update -local /tmp/chk all -check
expect_eq "check without key: exit status" 0 "$PROC_STATUS"
expect_grep "check without key: CRC compared" "Read head crc:" /var/log/update.log
if grep -q "Count sha256 over!" /var/log/update.log; then bench_fail_now "check without key: signature checked"; fi
proc_expect_reboot "check without key: no reboot" no
proc_expect_pattern "check without key: flash untouched"
