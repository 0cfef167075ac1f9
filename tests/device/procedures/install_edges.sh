# SPDX-License-Identifier: Apache-2.0
# The install procedure's edges on board 12: a package that is not newer refused by the
# package's own updater (-7) and accepted with -force; a boot-loader update not
# confirmed; direct installations (no updater entry) of the kernel alone, the boot
# loader alone (the customization archive skipped), the program with the archive, the
# boot loader forced before the program.
bench_install_pub_key
mkdir -p /var/runtime/log
# Each step's images in a directory of their own (same sizes, so a later image of a
# kind covers an earlier one exactly).
PROC_IMG=/tmp/img1
proc_images
OLD="$PROC_OFF_KERNEL=/tmp/img1/uImage.bin $PROC_OFF_PROGRAM=/tmp/img1/rootfs.bin"

# 1. Not newer: the package's updater applies the version gate and refuses; its failure
#    and that of the first process each publish 101. The package's updater (a re-launched
#    run) does not reboot: the first process reports its status unchanged and reboots once.
proc_package /tmp/old/Program.bin --version 'V2.01.0002$bench$R1000P01'
proc_update -local /tmp/old all
expect_eq "not newer: exit status (-7)" 249 "$PROC_STATUS"
proc_expect_out "not newer: refused by the package's updater" "check update valid failed."
proc_expect_out "not newer: first process" "update All.bin failed! ulRet=249"
proc_expect_rates "not newer: progress" "20 101 101"
proc_expect_out "not newer: the first process's report" "err:249!"
proc_expect_out "not newer: the first process's failure line" "Update failed. System reboot soon..."
proc_expect_reboot "not newer: one reboot, the first process's" yes
proc_expect_pattern "not newer: flash untouched"
proc_update -local /tmp/old all -force -wait
expect_eq "not newer, forced: exit status" 0 "$PROC_STATUS"
proc_expect_out "not newer, forced: handed over with -f" "/tmp/busybox update -local '/tmp/' 'all' '-f' '-w' -loop"
proc_expect_flash "not newer, forced: written" $OLD

# 2. Boot loader asked for in a run without the hand-over bit (a re-launched one, which
#    leaves the reboot to the process that started it): the operator must confirm.
proc_flash_snapshot
proc_update -local /tmp/old uboot -loop
expect_eq "boot loader not confirmed: exit status" 255 "$PROC_STATUS"
proc_expect_out "boot loader not confirmed: warning" "warning: it will be a risk to update u-boot!"
proc_expect_out "boot loader not confirmed: message" "user quit updating u-boot.bin!"
proc_expect_rates "boot loader not confirmed: progress" "101"
proc_expect_reboot "boot loader not confirmed: a re-launched run does not reboot" no
proc_expect_unchanged "boot loader not confirmed: flash untouched"

# 3. Direct installations from a package without updater entry, with a boot loader and
#    a customization archive (random bytes, so loading it fails and the run goes on).
PROC_IMG=/tmp/img3
proc_images
bench_image /tmp/custom.bin 2000
proc_package /tmp/d/Program.bin --no-updater --uboot "$PROC_IDX_CUSTOM=/tmp/custom.bin"
KERNEL="$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" PROGRAM="$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
UBOOT="$PROC_OFF_UBOOT=$PROC_IMG/uboot.bin"
proc_flash_tool
rm -f /var/runtime/log/update_record.log

proc_update -local /tmp/d uImage -wait
expect_eq "kernel only: exit status" 0 "$PROC_STATUS"
proc_expect_rates "kernel only: progress" "60 65 70 80 85 90 95 99 100"
expect_fail "kernel only: not a full update, no record" test -e /var/runtime/log/update_record.log
expect_eq "kernel only: one write" 1 "$(grep -c '^flashcp' /tmp/flash_calls.log)"
proc_expect_flash "kernel only: new kernel" $OLD "$KERNEL"

: > /var/log/update.log
proc_update -local /tmp/d uboot -wait
expect_eq "boot loader only: exit status" 0 "$PROC_STATUS"
expect_grep "boot loader only: archive length logged" "customization length: 2000." /var/log/update.log
if grep -q "update custom file." /var/log/update.log; then bench_fail_now "boot loader only: archive loaded"; fi
proc_expect_rates "boot loader only: progress" "60 65 70 80 85 90 95 99 100"
proc_expect_flash "boot loader only: boot loader written" $OLD "$KERNEL" "$UBOOT"

: > /var/log/update.log
proc_update -local /tmp/d program -wait
expect_eq "program with archive: exit status" 0 "$PROC_STATUS"
expect_grep "program with archive: archive extracted" "update custom file." /var/log/update.log
expect_grep "program with archive: archive handed on" "update UPDATE_LoadCustom." /var/log/update.log
expect_grep "program with archive: its failure does not stop the run" "load custom failed." /var/log/update.log
proc_expect_flash "program with archive: program written" $OLD "$KERNEL" "$UBOOT" "$PROGRAM"

# 4. A board whose installed version is in the forced list, with an old boot loader: a
#    program run writes the boot loader first.
PROC_IMG=/tmp/img4
proc_images
UBOOT="$PROC_OFF_UBOOT=$PROC_IMG/uboot.bin" PROGRAM2="$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
proc_package /tmp/f/Program.bin --no-updater --uboot --version 'V3$bench$R1018P76'
printf 'PUB:R1000P01\nNEW:R1000P01\nINN:QKTRV300R004B02\nBUILD:2026-11-02 10:20:30\n' > /.version
bench_set /proc/uboot_rev "V-06\n"
: > /var/log/update.log
proc_update -local /tmp/f program -wait
expect_eq "forced boot loader: exit status" 0 "$PROC_STATUS"
expect_eq "forced boot loader: written before the program" \
    "loading u-boot.bin....
update program......" "$(grep -oE 'loading u-boot.bin....|update program......' /var/log/update.log)"
proc_expect_rates "forced boot loader: progress" "60 65 70 80 85 90 95 99 100"
proc_expect_flash "forced boot loader: boot loader and program" $OLD "$KERNEL" "$UBOOT" "$PROGRAM" "$PROGRAM2"
