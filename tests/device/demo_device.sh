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
