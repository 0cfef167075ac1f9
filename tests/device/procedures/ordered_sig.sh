# SPDX-License-Identifier: Apache-2.0
# The ordered signature on board 12. The package is whole 256 KiB blocks (a 512 KiB
# kernel, a program whose last two blocks are padding), so its holder can forge it without
# a key: swap two blocks, or replace the two equal padding blocks, and append two equal
# blocks that restore the CRC. The RSA digest does not change: a device with only
# /.pub_key installs the forgeries (flash judged from dumps), one that also holds
# /.pub_key_p256 refuses them with -13 (exit status 243) and writes nothing, as it refuses
# a package signed the legacy way only, another key's ordered signature, one with a bit
# flipped, and every package while its key file cannot be parsed (on the install
# procedure's path, in check mode and in the hand-over of unrecognised arguments). A
# package with both signatures installs on both kinds of device.
FORGE=/usr/lib/bench/procedures/forge_package
P256=/usr/lib/bench/keys/test_key_p256.pem
bench_install_pub_key
rm -f /.pub_key_p256
mkdir -p /var/runtime/log "$PROC_IMG"
bench_image "$PROC_IMG/uImage.bin" 524288
bench_image /tmp/program_head.bin 258048
{ cat /tmp/program_head.bin; tr '\000' '\377' < /dev/zero | head -c 524288; } > "$PROC_IMG/rootfs.bin"
proc_package /tmp/both/Program.bin --no-updater --ec-key "$P256"
proc_package /tmp/legacy/Program.bin --no-updater
proc_package /tmp/other/Program.bin --no-updater --ec-key /usr/lib/bench/keys/other_key_p256.pem
mkdir -p /tmp/swap /tmp/pair /tmp/flip
cp /tmp/both/Program.bin /tmp/swap/Program.bin
expect_ok "forgery: two blocks swapped, the CRC restored" "$FORGE" swap /tmp/swap/Program.bin 1 2
cp /tmp/both/Program.bin /tmp/pair/Program.bin
expect_ok "forgery: the padding pair replaced, the CRC restored" "$FORGE" replace /tmp/pair/Program.bin 3 4 0x42
cp /tmp/both/Program.bin /tmp/flip/Program.bin
proc_corrupt /tmp/flip/Program.bin 1974
for f in swap pair; do
    update-pkg extract /tmp/$f/Program.bin kernel -o /tmp/$f/kernel.bin
    update-pkg extract /tmp/$f/Program.bin program -o /tmp/$f/program.bin
    expect_fail "forgery $f: the kernel or program differs from the signed ones" \
        sh -c "cmp -s /tmp/$f/kernel.bin $PROC_IMG/uImage.bin && cmp -s /tmp/$f/program.bin $PROC_IMG/rootfs.bin"
done

# installed PKGDIR WHAT KERNEL PROGRAM: a full update from PKGDIR ends well and the flash
# holds KERNEL and PROGRAM.
installed() {
    proc_update -local "$1" all
    expect_eq "$2: exit status" 0 "$PROC_STATUS"
    proc_expect_out "$2: success" "Update success. System reboot now..."
    proc_expect_flash "$2: flash" "$PROC_OFF_KERNEL=$3" "$PROC_OFF_PROGRAM=$4"
}
# refused_ordered PKGDIR WHAT REASON [-check]: refused with -13 and the reason, the flash
# as at the last proc_flash_snapshot; an update then reboots, a check does not.
refused_ordered() {
    proc_update -local "$1" all ${4:-}
    expect_eq "$2: exit status" 243 "$PROC_STATUS"
    proc_expect_out "$2: message" "update check ordered signature failed: $3"
    if [ -z "${4:-}" ]; then
        proc_expect_out "$2: failure reported" "Update failed. System reboot soon..."
        proc_expect_reboot "$2: reboot procedure" yes
    else
        proc_expect_reboot "$2: no reboot" no
    fi
    proc_expect_unchanged "$2: flash unchanged"
}

installed /tmp/swap "only /.pub_key: the block swap installs" /tmp/swap/kernel.bin /tmp/swap/program.bin
installed /tmp/pair "only /.pub_key: the replaced pair installs" /tmp/pair/kernel.bin /tmp/pair/program.bin
installed /tmp/both "only /.pub_key: both signatures install" "$PROC_IMG/uImage.bin" "$PROC_IMG/rootfs.bin"

bench_install_pub_key_p256
proc_flash_snapshot
refused_ordered /tmp/swap "P-256 key: the block swap" "the signature does not match"
refused_ordered /tmp/pair "P-256 key: the replaced pair" "the signature does not match"
# The other refusals in check mode, which verifies the same way without the reboot.
refused_ordered /tmp/legacy "P-256 key: legacy signature only" "the package carries none" -check
refused_ordered /tmp/other "P-256 key: another key's signature" "the signature does not match" -check
refused_ordered /tmp/flip "P-256 key: one bit of the signature flipped" "the signature does not match" -check
# The hand-over of unrecognised arguments checks before it extracts anything.
rm -f /tmp/busybox
proc_update -local /tmp/swap -web all
expect_eq "P-256 key, unrecognised arguments: the block swap refused" 243 "$PROC_STATUS"
proc_expect_out "P-256 key, unrecognised arguments: message" "update check ordered signature failed: "
expect_fail "P-256 key, unrecognised arguments: nothing extracted" test -e /tmp/busybox
proc_expect_unchanged "P-256 key, unrecognised arguments: flash unchanged"

# Both signatures install on the device with both keys, handed over to the package's
# updater, which checks again.
bench_image "$PROC_IMG/uImage.bin" 524288
proc_package /tmp/both2/Program.bin --ec-key "$P256"
installed /tmp/both2 "both keys: both signatures install" "$PROC_IMG/uImage.bin" "$PROC_IMG/rootfs.bin"
proc_expect_out "both keys: handed over" "Launch update cmd"

echo garbage > /.pub_key_p256
proc_flash_snapshot
refused_ordered /tmp/both2 "unparseable key file" "the key file /.pub_key_p256 holds no P-256 public key" -check
rm /.pub_key_p256
