# SPDX-License-Identifier: Apache-2.0
# Direct installations on board 12 (package without updater entry) that erase or fail:
# the configuration partition remounted read-only and erased; a configuration erase
# failing ten times ends the run with the writer's status before the slave step; a
# program write failing ten times after the kernel was written leaves the kernel
# written and the rest as it was.
bench_install_pub_key
mkdir -p /var/runtime/log
proc_images
proc_package /tmp/d/Program.bin --no-updater
proc_flash_tool
tr '\000' '\377' < /dev/zero | head -c $((384 * 1024)) > /tmp/config_erased.bin
CONFIG="$((384 * 1024))=/tmp/config_erased.bin"

proc_update -local /tmp/d config -wait
expect_eq "config: exit status" 0 "$PROC_STATUS"
expect_grep "config: remounted read-only" "remount config mtd as read-only" /var/log/update.log
expect_grep "config: erased" "flash_eraseall /dev/mtd3" /var/log/update.log
proc_expect_rates "config: progress" "60 65 70 80 85 90 95 99 100"
proc_expect_flash "config: partition erased, nothing else" "$CONFIG"

proc_flash_tool 'flash_eraseall*' 3
proc_update -local /tmp/d config -wait
expect_eq "config failing: ten failed erases (-1)" 255 "$PROC_STATUS"
expect_eq "config failing: ten attempts" 10 "$(grep -c '^flash_eraseall' /tmp/flash_calls.log)"
proc_expect_rates "config failing: progress, no slave step" "60 65 70 80 85 101"
proc_expect_reboot "config failing: reboot" yes

proc_flash_tool "flashcp*-o?$PROC_OFF_PROGRAM?*"
proc_update -local /tmp/d all -wait
expect_eq "program failing: exit status" 255 "$PROC_STATUS"
expect_eq "program failing: ten attempts" 10 "$(grep -c "^flashcp.*-o $PROC_OFF_PROGRAM " /tmp/flash_calls.log)"
proc_expect_out "program failing: final message" "NOR flash write final failed."
expect_grep "program failing: step message" "update program failed." /var/log/update.log
proc_expect_rates "program failing: progress" "60 101"
proc_expect_reboot "program failing: reboot" yes
proc_expect_flash "program failing: kernel written, the program partition as it was" \
    "$CONFIG" "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin"
