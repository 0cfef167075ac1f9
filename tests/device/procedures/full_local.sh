# Signed full updates on board 12 from local directories, the package's updater being
# this build of the updater itself: from a FAT stick (the package is copied to
# /tmp/Program.bin first) and from a RAM directory (used in place). Each ends with 0, the
# report, the reboot procedure, the update record and the flash holding exactly the
# images; then a package without an updater entry is installed directly.
bench_install_pub_key
mkdir -p /var/runtime/log

# 1. From the stick, handed over to the package's updater.
proc_images
proc_package /mnt/usb/Program.bin
proc_update -local /mnt/usb all
expect_eq "stick: exit status" 0 "$PROC_STATUS"
proc_expect_out "stick: relocated" "update relocate /mnt/usb/Program.bin -> /tmp/Program.bin"
proc_expect_out "stick: launched" "Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local '/tmp' 'all' '-w' -loop)"
proc_expect_out "stick: the package's updater reports" "update all success!"
proc_expect_out "stick: success line" "Update success. System reboot now..."
expect_grep "stick: link made" "create hard link /tmp/lnAll.bin success" /var/log/update.log
proc_expect_rates "stick: progress (20, the package's updater 60..100, then 99 100)" \
    "20 60 65 70 80 85 90 95 99 100 99 100"
proc_expect_reboot "stick: reboot procedure" yes
proc_expect_record "stick" V2.01.0001 V2.01.0002
proc_expect_flash "stick: flash holds kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
expect_fail "stick: no package left in /tmp" test -e /tmp/Program.bin
expect_fail "stick: no link left" test -e /tmp/lnAll.bin
expect_ok "stick: the stick's package stays" test -s /mnt/usb/Program.bin
expect_grep "stick: the dynamic loader bound over from its RAM copy" " /lib/ld-[^ ]* " /proc/mounts
expect_grep "stick: busybox bound over from its RAM copy" " /bin/busybox " /proc/mounts
expect_ok "stick: the copies in /var/cmdtmp" test -f /var/cmdtmp/busybox
cp /tmp/busybox /tmp/handed_over.bin
expect_same "stick: the package's updater ran from /tmp/busybox" /usr/bin/update /tmp/handed_over.bin

# 2. From a RAM directory: no copy, the link beside the package.
proc_images
proc_package /tmp/ram/Program.bin
proc_update -local /tmp/ram all
expect_eq "RAM: exit status" 0 "$PROC_STATUS"
if grep -q "update relocate" "$PROC_OUT"; then bench_fail_now "RAM: the package was copied"; fi
proc_expect_out "RAM: launched on its directory" "/tmp/busybox update -local '/tmp/ram/' 'all' '-w' -loop)"
expect_grep "RAM: link beside the package" "create hard link /tmp/ram//lnAll.bin success" /var/log/update.log
proc_expect_rates "RAM: progress" "20 60 65 70 80 85 90 95 99 100 99 100"
proc_expect_reboot "RAM: reboot procedure" yes
proc_expect_record "RAM" V2.01.0001 V2.01.0002
proc_expect_flash "RAM: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
expect_ok "RAM: the package stays" test -s /tmp/ram/Program.bin
expect_fail "RAM: no link left" test -e /tmp/ram/lnAll.bin

# 3. No updater entry: installed directly although the hand-over bit is set.
proc_images
rm -f /tmp/busybox
proc_package /tmp/direct/Program.bin --no-updater --version 'V2.01.0003$bench$R1000P03'
proc_update -local /tmp/direct all
expect_eq "direct: exit status" 0 "$PROC_STATUS"
if grep -q "Launch update cmd" "$PROC_OUT"; then bench_fail_now "direct: handed over"; fi
proc_expect_out "direct: kernel step" "update uImage......"
proc_expect_out "direct: program step" "update program......"
expect_grep "direct: checked before writing" "Count sha256 over!" /var/log/update.log
proc_expect_rates "direct: progress" "60 65 70 80 85 90 95 99 100"
proc_expect_reboot "direct: reboot procedure" yes
proc_expect_record "direct" V2.01.0001 V2.01.0003
proc_expect_flash "direct: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
