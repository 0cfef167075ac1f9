# Packages refused before anything is written, each with its message, its exit status,
# the failure value 101 as the last progress, the reboot procedure and the flash as it
# was: board not compatible, package missing, head unreadable, table unreadable, CRC
# mismatch (the package removed); then check mode (no write, no reboot, the package
# left in place; the CRC compared even when forced; without the key only the CRC).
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

cp /tmp/good.bin /tmp/Program.bin
proc_corrupt /tmp/Program.bin 5000
proc_update -local /tmp all -check -force
expect_eq "check, forced: CRC still compared (-9)" 247 "$PROC_STATUS"
proc_expect_out "check, forced: message" "update check crc failed."
proc_expect_out "check, forced: supervisor" "load or update failed!err:-9"
proc_expect_reboot "check, forced: no reboot" no
expect_fail "check, forced: temporary files removed" test -e /tmp/Program.bin

rm /.pub_key
: > /var/log/update.log
proc_update -local /tmp/chk all -check
expect_eq "check without key: exit status" 0 "$PROC_STATUS"
expect_grep "check without key: CRC compared" "Read head crc:" /var/log/update.log
if grep -q "Count sha256 over!" /var/log/update.log; then bench_fail_now "check without key: signature checked"; fi
proc_expect_reboot "check without key: no reboot" no
proc_expect_pattern "check without key: flash untouched"
