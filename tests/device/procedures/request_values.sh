# SPDX-License-Identifier: Apache-2.0
# Request values and downloads kept whole and bounded on board 12. The package directory
# is the package path without its last component: a package in a directory named
# Program.bin.d is the one read (into the run's copy) and installed, not a decoy at
# /tmp/Program.bin. A URL
# or a directory longer than its field allows is refused before anything is fetched (cut
# to its field it names another package, which is there). A download that does not end
# (HTTP, TFTP, FTP) is stopped at the board's bound (twice the chip plus the head) and
# fails as a failed download: the client gone, the file removed, the flash untouched.
. /usr/lib/servers/servers.env
bench_install_pub_key
mkdir -p /var/runtime/log

# The package directory. A decoy with images of its own where the first "Program.bin"
# of the path ends.
proc_images
proc_package /tmp/Program.bin
mkdir -p /tmp/decoy && mv "$PROC_IMG"/*.bin /tmp/decoy/
proc_images
proc_package /tmp/Program.bin.d/Program.bin
proc_update -local /tmp/Program.bin.d all
expect_eq "package directory: exit status" 0 "$PROC_STATUS"
proc_expect_out "package directory: the package of that directory read" \
    "update relocate /tmp/Program.bin.d/Program.bin -> /tmp/Program.bin"
proc_expect_out "package directory: its copy handed over" "-local '/tmp/' 'all' '-w' -loop"
proc_expect_flash "package directory: flash holds the package checked" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
proc_expect_reboot "package directory: reboot procedure" yes
PROC_FLASH_BASE=/tmp/flash_base.bin
mtd_debug read /dev/mtd0 0 "$PROC_CHIP" "$PROC_FLASH_BASE" > /dev/null
rm -rf /tmp/Program.bin /tmp/Program.bin.d /tmp/decoy

# A 275-character URL whose first 255 characters name a package of the server.
name=$(head -c 238 /dev/zero | tr '\000' x)
proc_images
proc_package "$SRV_HTTP_DIR/$name"
chmod 644 "$SRV_HTTP_DIR/$name"
url="http://$SRV_ADDR/${name}yyyyyyyyyyyyyyyyyyyy"
expect_eq "long URL: 275 characters" 275 "${#url}"
proc_update -vantor "$url" all
expect_eq "long URL: exit status" 255 "$PROC_STATUS"
proc_expect_out "long URL: the option named" "value of -vantor too long (275 characters, at most 255): request refused"
expect_fail "long URL: nothing fetched" test -e /tmp/Program.bin
proc_expect_reboot "long URL: no reboot" no
proc_expect_flash "long URL: flash untouched"
rm -f "$SRV_HTTP_DIR/$name"

# A 506-character directory: DIR/Program.bin cut to 511 characters would be DIR/Prog,
# which holds a package here.
dir=/tmp/$(head -c 250 /dev/zero | tr '\000' a)/$(head -c 250 /dev/zero | tr '\000' b)
expect_eq "long directory: 506 characters" 506 "${#dir}"
proc_images
proc_package "$dir/Prog"
cp "$dir/Prog" "$dir/Program.bin"
rm -f /var/bench/journal
proc_update -local "$dir" all
expect_eq "long directory: exit status" 255 "$PROC_STATUS"
proc_expect_out "long directory: the option named" "value of -local too long (506 characters, at most 499): request refused"
expect_eq "long directory: no board tool ran" "" "$(bench_journal)"
proc_expect_reboot "long directory: no reboot" no
proc_expect_flash "long directory: flash untouched"
rm -rf "/tmp/$(head -c 250 /dev/zero | tr '\000' a)"

# Downloads without end: sparse files far larger than the bound.
bound=$((2 * PROC_CHIP + 4096))
dd of="$SRV_HTTP_DIR/Program.bin" bs=1048576 count=0 seek=1024 2> /dev/null
dd of="$SRV_TFTP_DIR/Program.bin" bs=1048576 count=0 seek=256 2> /dev/null
dd of="$SRV_FTP_DIR/Program.bin" bs=1048576 count=0 seek=256 2> /dev/null
chmod 644 "$SRV_HTTP_DIR/Program.bin" "$SRV_TFTP_DIR/Program.bin" "$SRV_FTP_DIR/Program.bin"
endless() {
    en_what=$1 en_status=$2; shift 2
    proc_update "$@"
    expect_eq "$en_what: exit status" "$en_status" "$PROC_STATUS"
    proc_expect_out "$en_what: stopped at the bound" "download passed its bound of $bound bytes: stopped."
    proc_expect_out "$en_what: failure reported" "Update failed. System reboot soon..."
    expect_eq "$en_what: rate file" 101 "$(cat /tmp/update_rate.log)"
    expect_fail "$en_what: no package left" test -e /tmp/Program.bin
    expect_fail "$en_what: no client left" pidof tftp ftpget
    proc_expect_reboot "$en_what: reboot procedure" yes
    proc_expect_flash "$en_what: flash untouched"
}
endless "endless HTTP body" 4 -vantor "http://$SRV_ADDR/Program.bin" all
endless "endless TFTP file" 255 -tftp "$SRV_ADDR" all
endless "endless FTP file" 255 -ftp "$SRV_ADDR" -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" all
rm -f "$SRV_HTTP_DIR/Program.bin" "$SRV_TFTP_DIR/Program.bin" "$SRV_FTP_DIR/Program.bin"
