# SPDX-License-Identifier: Apache-2.0
# Run inside the device by demo.sh.
echo "== flash (/proc/mtd)"
cat /proc/mtd
echo "== partitions: device, name, chip offset, size, erase block (bytes)"
for d in /sys/class/mtd/mtd[0-9]*; do
    case $d in *ro) continue ;; esac
    n=$(basename "$d")
    printf '/dev/%-5s %-20s %9s %9s %7s\n' "$n" "$(cat "$d/name")" "$(cat "$d/offset" 2>/dev/null || echo 0)" \
        "$(cat "$d/size")" "$(cat "$d/erasesize")"
done
echo "== board files"
for f in /proc/board_type /proc/uboot_rev /proc/cmdline /.version /proc/env; do
    echo "-- $f"
    cat "$f"
done
echo "-- /dev/hal_nvram"
ls -l /dev/hal_nvram
echo "-- processes of the recorder: daemon $(pidof daemon), core $(pidof core)"
echo "== update -version"
bench_update -version

echo "== a signed full update from the USB stick (update -local /mnt/usb all)"
proc_images
proc_package /mnt/usb/Program.bin
bench_install_pub_key
mkdir -p /var/runtime/log
update-pkg info /mnt/usb/Program.bin --pub-key /.pub_key | sed -n '1,5p;/^CRC/p;/^signature/p'
echo "-- progress as it runs (/tmp/update_rate.log)"
(
    last=
    while :; do
        now=$(cat /tmp/update_rate.log 2> /dev/null)
        if [ -n "$now" ] && [ "$now" != "$last" ]; then printf "   progress: %s\n" "$now"; last=$now; fi
        sleep 0.1
    done
) &
watcher=$!
rm -f "$PROC_RATES"
echo "+ update -local /mnt/usb all   (the flash applets' progress lines left out)"
# Each line as it comes (a filter of grep and sed would hold them back until the end).
{ LD_PRELOAD=$PROC_RATE_RECORDER bench_update -local /mnt/usb all < /dev/null; echo $? > /tmp/demo_status; } 2>&1 |
    tr '\r' '\n' | while IFS= read -r line; do
        case $line in
            'Erasing block'* | 'Writing kb'* | 'Verifying kb'* | *killall* | 'kill cmd'* | '') ;;
            *) echo "   | $line" ;;
        esac
    done
kill "$watcher"
echo
echo "-- exit status: $(cat /tmp/demo_status)"
echo "-- the device's own checks of the package, by the installed updater and the package's own"
echo "   (/var/log/update.log: the CRC, then the signature against /.pub_key)"
grep -i -e 'crc' -e 'sha256' -e 'signature' /var/log/update.log | sed 's/^/   /'

echo "-- every value published (recorded in the updater): $(proc_rates)"
echo "-- reboot record (SIGTERMs of process 1, writes to /proc/rmc/test)"
bench_reboots
echo "-- update record"
cat /var/runtime/log/update_record.log
echo "-- flash against the images"
proc_expect_flash "whole chip: kernel at 0xc0000, program at 0x2a0000, the pattern elsewhere" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
