# SPDX-License-Identifier: Apache-2.0
# Signed full updates on board 12 from local directories, the package's updater being
# this build of the updater itself: from a FAT stick and from a RAM directory (each
# copied to /tmp/Program.bin as it is first read). Each ends with 0, the
# report, the reboot procedure, the update record and the flash holding exactly the
# images; then a package without an updater entry is installed directly. Then a second
# instance started during an update, the updater's libraries on the partition rewritten
# first, and an update with the clock past 2038.
bench_install_pub_key
mkdir -p /var/runtime/log

# 1. From the stick, handed over to the package's updater.
proc_images
proc_package /mnt/usb/Program.bin
proc_update -local /mnt/usb all
expect_eq "stick: exit status" 0 "$PROC_STATUS"
proc_expect_out "stick: relocated" "update relocate /mnt/usb/Program.bin -> /tmp/Program.bin"
proc_expect_out "stick: launched" "Launch update cmd (/tmp/busybox update -local '/tmp/' 'all' '-w' -loop)"
proc_expect_out "stick: the package's updater reports" "update all success!"
proc_expect_out "stick: success line" "Update success. System reboot now..."
expect_grep "stick: link made" "create hard link /tmp//lnAll.bin success" /var/log/update.log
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

# 2. From a RAM directory: copied all the same (whoever writes that directory could
#    change the package under the run), the link beside the copy.
proc_images
proc_package /tmp/ram/Program.bin
proc_update -local /tmp/ram all
expect_eq "RAM: exit status" 0 "$PROC_STATUS"
proc_expect_out "RAM: copied" "update relocate /tmp/ram/Program.bin -> /tmp/Program.bin"
proc_expect_out "RAM: launched on the copy's directory" "/tmp/busybox update -local '/tmp/' 'all' '-w' -loop)"
expect_grep "RAM: link beside the copy" "create hard link /tmp//lnAll.bin success" /var/log/update.log
proc_expect_rates "RAM: progress" "20 60 65 70 80 85 90 95 99 100 99 100"
proc_expect_reboot "RAM: reboot procedure" yes
proc_expect_record "RAM" V2.01.0001 V2.01.0002
proc_expect_flash "RAM: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
expect_ok "RAM: the package stays" test -s /tmp/ram/Program.bin
expect_fail "RAM: no copy left" test -e /tmp/Program.bin
expect_fail "RAM: no link left" test -e /tmp/lnAll.bin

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

# 4. A second instance started while an update runs is refused and leaves the running
#    one untouched: the first keeps its RAM image (it copies itself to /tmp/busybox for
#    the flash tools of its direct installation later on), completes with the flash
#    exact and reboots once.
proc_images
rm -f /tmp/busybox
proc_package /tmp/second/Program.bin --no-updater --version 'V2.01.0004$bench$R1000P04'
proc_reboots_before=$(bench_reboots | wc -l)
bench_on_device || bench_fail_now "not on the bench device"
/usr/bin/update -local /tmp/second all > /tmp/first_out.txt 2>&1 < /dev/null &
first=$!
expect_ok "second instance: the first runs its worker" wait_until 30 grep -q "Begin to start watch!" /tmp/first_out.txt
bench_update -local /tmp/second all > /tmp/second_out.txt 2>&1 < /dev/null
expect_eq "second instance: refused (-1)" 255 "$?"
expect_grep "second instance: message" "Update is running, please wait." /tmp/second_out.txt
expect_eq "second instance: the first still runs from its RAM image" /tmp/memupdate "$(readlink /proc/$first/exe)"
wait "$first"
expect_eq "second instance: the first completes" 0 "$?"
sed 's/^/  | /' /tmp/first_out.txt
if grep -q "can't stat '/tmp/memupdate" /tmp/first_out.txt /var/log/update.log; then
    bench_fail_now "second instance: the first's copy of itself failed"
fi
expect_same "second instance: the flash tools' host is the updater" /usr/bin/update /tmp/busybox
proc_expect_reboot "second instance: one reboot procedure" yes
proc_expect_flash "second instance: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"

# 5. The updater's own libraries on a file system on the kernel partition, which the
#    update rewrites first; page caches dropped all through the update. The first process
#    and its package's updater lock their pages in memory and bind RAM copies over the
#    libraries, so the flash tools started after the kernel write load those copies: the
#    update completes with the flash exact.
proc_images
mkdosfs /dev/mtdblock4 > /dev/null || bench_fail_now "libraries: no file system on the kernel partition"
mkdir -p /mnt/libs
mount -t vfat /dev/mtdblock4 /mnt/libs || bench_fail_now "libraries: kernel partition not mounted"
for lib in libcurl.so.4 libmbedcrypto.so.7 libmxml.so.1 libgcc_s.so.1; do
    found=$(find /lib /usr/lib /lib64 -name "$lib" 2> /dev/null | head -n 1)
    [ -n "$found" ] || bench_fail_now "libraries: $lib not found"
    cp "$found" /mnt/libs/ || bench_fail_now "libraries: $lib does not fit"
done
umount /mnt/libs
mount -t vfat -o ro /dev/mtdblock4 /mnt/libs || bench_fail_now "libraries: kernel partition not mounted again"
proc_flash_snapshot
proc_package /tmp/libs/Program.bin --version 'V2.01.0005$bench$R1000P05'
( while [ ! -e /tmp/drop.stop ]; do echo 3 > /proc/sys/vm/drop_caches; sleep 0.1; done ) &
dropper=$!
export LD_LIBRARY_PATH=/mnt/libs
proc_update -local /tmp/libs all
unset LD_LIBRARY_PATH
: > /tmp/drop.stop
wait "$dropper"
expect_eq "libraries: exit status" 0 "$PROC_STATUS"
proc_expect_out "libraries: the package's updater reports" "update all success!"
for lib in libcurl.so.4 libmbedcrypto.so.7 libmxml.so.1 libgcc_s.so.1; do
    expect_grep "libraries: $lib kept in RAM" "/mnt/libs/$lib kept in RAM as /var/cmdtmp/lib/$lib" /var/log/update.log
done
expect_grep "libraries: bound over the original" " /mnt/libs/libcurl.so.4 " /proc/mounts
proc_expect_reboot "libraries: reboot procedure" yes
PROC_FLASH_BASE=/tmp/flash_before.bin proc_expect_flash "libraries: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"

# 6. The clock past 2038, the package written after it was set (its times are past 2038
#    too): the log's dates and the flash tool's look at the package work. The ARM board's
#    busybox has 32-bit time and cannot stat a file once a time of it is past 2038 (the
#    clock is set with bench_clock), so the RAM file systems stop updating access times
#    and the files busybox copies during the update predate the change.
proc_images
proc_package /tmp/pre2038/Program.bin --no-updater --version 'V2.01.0006$bench$R1000P06'
awk '$3 == "rootfs" || $3 == "tmpfs" || $3 == "ramfs" { print $2 }' /proc/mounts | while read -r m; do
    mount -o remount,noatime "$m" 2> /dev/null || echo "note: $m keeps its access times"
done
proc_flash_snapshot
clock_before=$(bench_clock)
expect_ok "2040: clock set" bench_clock 2208988800
mkdir -p /tmp/y2040
cat /tmp/pre2038/Program.bin > /tmp/y2040/Program.bin
: > /var/log/update.log
proc_update -local /tmp/y2040 all
clock_after=$(bench_clock)
expect_ok "2040: clock set back" bench_clock $((clock_before + clock_after - 2208988800))
expect_eq "2040: exit status" 0 "$PROC_STATUS"
# Only busybox's rm of the files made after the change (the single-instance file, the
# run's copy of the package) may say so.
if grep "Value too large" "$PROC_OUT" | grep -qv "^rm: can't stat '/tmp/\(psResult\|Program.bin\)'"; then
    bench_fail_now "2040: a time did not fit"
fi
expect_grep "2040: the log's date" "^2040-01-01 00:0[0-9]:[0-9][0-9]\[update [0-9]*\]Start update process" /var/log/update.log
proc_expect_out "2040: the kernel written" "update uImage......"
proc_expect_out "2040: success, the reboot procedure follows" "Update success. System reboot now..."
PROC_FLASH_BASE=/tmp/flash_before.bin proc_expect_flash "2040: flash holds the new kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
