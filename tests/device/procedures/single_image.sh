# SPDX-License-Identifier: Apache-2.0
# Single-image updates ("-debug") over TFTP on board 12: the image fetched into /tmp
# and written to its partition by the board's busybox flashcp; a path on the server; the
# kernel winning over the program; three failed fetches, a type without an image, a boot
# loader larger than its partition and a local directory (which fetches nothing) each
# refused with the flash untouched.
. /usr/lib/servers/servers.env
bench_image /tmp/prog.img 204800
bench_image /tmp/sub.img 150000
bench_image /tmp/kern.img 100000
cp /tmp/prog.img "$SRV_TFTP_DIR/program.img"
mkdir -p "$SRV_TFTP_DIR/sub"
cp /tmp/sub.img "$SRV_TFTP_DIR/sub/program.img"
cp /tmp/kern.img "$SRV_TFTP_DIR/uImage"
chmod -R a+rX "$SRV_TFTP_DIR"

# 1. Program image: fetched with the TFTP format, written to /dev/mtd5 from its start.
proc_update -debug -tftp "$SRV_ADDR" program
expect_eq "program: exit status" 0 "$PROC_STATUS"
expect_grep "program: fetch command" "loading cmd: tftp -g -r 'program.img' -l /tmp/program.img -b 8192 -- '127.0.0.1'$" /var/log/update.log
expect_eq "program: written with the board's flashcp" \
    "busybox flashcp -g 0 -l 204800 -o 0 /tmp/program.img /dev/mtd5 => 0" "$(bench_journal busybox)"
proc_expect_rates "program: progress" "5 10 40"
expect_same "program: fetched file left in /tmp" /tmp/prog.img /tmp/program.img
proc_expect_reboot "program: reboot procedure after success" yes
proc_expect_flash "program: image at the start of the program partition" "$PROC_OFF_PROGRAM=/tmp/prog.img"

# 2. A directory on the server: the remote name is the path, a slash and the file name.
proc_update -debug -tftp "$SRV_ADDR" -path sub program -wait
expect_eq "path: exit status" 0 "$PROC_STATUS"
expect_grep "path: remote name" "loading cmd: tftp -g -r 'sub/program.img' -l /tmp/program.img " /var/log/update.log
proc_expect_reboot "path: -wait, no reboot" no
proc_expect_flash "path: the server directory's image over the first" \
    "$PROC_OFF_PROGRAM=/tmp/prog.img" "$PROC_OFF_PROGRAM=/tmp/sub.img"

# 3. Kernel and program asked for: only the kernel is fetched and written.
: > /var/bench/journal
proc_update -debug -tftp "$SRV_ADDR" uImage program -wait
expect_eq "kernel first: exit status" 0 "$PROC_STATUS"
expect_eq "kernel first: one write, to the kernel partition" \
    "busybox flashcp -g 0 -l 100000 -o 0 /tmp/uImage /dev/mtd4 => 0" "$(bench_journal busybox)"
proc_expect_flash "kernel first: kernel written, program kept" \
    "$PROC_OFF_KERNEL=/tmp/kern.img" "$PROC_OFF_PROGRAM=/tmp/prog.img" "$PROC_OFF_PROGRAM=/tmp/sub.img"

# 4. Refusals: each leaves the flash as it is and runs the failure's reboot command.
mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/before.bin > /dev/null
expect_unchanged() {
    mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/after.bin > /dev/null
    expect_same "$1" /tmp/before.bin /tmp/after.bin
    rm -f /tmp/after.bin
}
: > /var/bench/journal
proc_update -debug -tftp "$SRV_ADDR" -path missing program
expect_eq "three failed fetches: exit status" 255 "$PROC_STATUS"
expect_eq "three failed fetches: three tries (the client's errors)" 3 "$(grep -c '^tftp: ' "$PROC_OUT")"
proc_expect_out "three failed fetches: message" "load image file failed! please try again!"
proc_expect_out "three failed fetches: supervisor" "load or update failed!"
expect_eq "three failed fetches: nothing written" "" "$(bench_journal busybox)"
expect_unchanged "three failed fetches: flash untouched"
proc_expect_reboot "three failed fetches: the failure's reboot command" command

proc_update -debug -tftp "$SRV_ADDR" config
expect_eq "no image type: exit status" 255 "$PROC_STATUS"
proc_expect_out "no image type: message" "not support this type, please check you param!"
expect_unchanged "no image type: flash untouched"
proc_expect_reboot "no image type: the failure's reboot command" command

# A boot loader larger than its 320 KiB partition: refused before anything is erased,
# by the fetch's bound (the client stopped once the file passes the partition's size) or,
# when the transfer ended before the bound's check saw it, by the size check.
bench_image /tmp/big_uboot.bin 409600
cp /tmp/big_uboot.bin "$SRV_TFTP_DIR/u-boot.bin"
chmod a+r "$SRV_TFTP_DIR/u-boot.bin"
proc_update -debug -tftp "$SRV_ADDR" uboot
expect_eq "boot loader over its partition: exit status" 255 "$PROC_STATUS"
expect_ok "boot loader over its partition: message" grep -qF -e "download passed its bound of 327680 bytes: stopped." \
    -e "image file /tmp/u-boot.bin (409600 bytes) does not fit partition uboot of 327680 bytes: nothing written." \
    "$PROC_OUT"
expect_eq "boot loader over its partition: nothing written" "" "$(bench_journal busybox)"
expect_unchanged "boot loader over its partition: flash untouched"
proc_expect_reboot "boot loader over its partition: the failure's reboot command" command

proc_update -debug -local /tmp program
expect_eq "local directory: exit status" 255 "$PROC_STATUS"
proc_expect_out "local directory: refused" "no image file to write for transfer type 3"
expect_eq "local directory: nothing written" "" "$(bench_journal busybox)"
expect_unchanged "local directory: flash untouched"
proc_expect_reboot "local directory: the failure's reboot command" command
