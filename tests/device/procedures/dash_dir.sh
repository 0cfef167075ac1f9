# SPDX-License-Identifier: Apache-2.0
# A directory of the FTP server named "-x": the single-image fetch and the package fetch
# both hand the path to ftpget after "--", so the client takes it as the file it names
# and never as an option.
. /usr/lib/servers/servers.env
bench_image /tmp/prog.img 204800
proc_images
mkdir -p "$SRV_FTP_DIR/-x"
cp /tmp/prog.img "$SRV_FTP_DIR/-x/program.img"
proc_package "$SRV_FTP_DIR/-x/Program.bin"
chmod -R a+rX "$SRV_FTP_DIR"

proc_update -debug -ftp "$SRV_ADDR" -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" -path -x program -wait
expect_eq "single image: exit status" 0 "$PROC_STATUS"
expect_grep "single image: the client's command" \
    "loading cmd: ftpget -u '$SRV_FTP_USER' -p \*\*\*\*\*\* -- '$SRV_ADDR' /tmp/program.img '-x/program.img'$" \
    /var/log/update.log
expect_fail "single image: no option error" grep -q "invalid option" "$PROC_OUT"
expect_same "single image: fetched whole" /tmp/prog.img /tmp/program.img
proc_expect_flash "single image: image at the start of the program partition" "$PROC_OFF_PROGRAM=/tmp/prog.img"

: > /var/log/update.log
proc_update -ftp "$SRV_ADDR" -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" -path -x all -check
expect_eq "package: exit status" 0 "$PROC_STATUS"
expect_grep "package: the client's command" \
    "loading cmd: ftpget -u '$SRV_FTP_USER' -p \*\*\*\*\*\* -- '$SRV_ADDR' /tmp/Program.bin '-x/Program.bin' 2>>" \
    /var/log/update.log
expect_fail "package: no option error" grep -q "invalid option" "$PROC_OUT" /var/log/update.log
proc_expect_reboot "package: check mode, no reboot" no
