# SPDX-License-Identifier: Apache-2.0
# A package signed with keys that never left a hardware token (a SoftHSM2 token on the
# host, through OpenSSL's PKCS#11 engine: tests/support/hsm_package.sh at build time),
# installed on board 12 by a device that holds both public keys: the RSA signature and
# the ordered one are checked, and the flash holds the images.
cp /tmp/hsm/pub_key /.pub_key
cp /tmp/hsm/pub_key_p256 /.pub_key_p256
mkdir -p /var/runtime/log
update-pkg info /tmp/hsm/Program.bin --pub-key /.pub_key --pub-key-p256 /.pub_key_p256 > /tmp/hsm_info.txt
expect_eq "info with the device's keys" 0 "$?"
expect_grep "info: signature good" '^signature: *good$' /tmp/hsm_info.txt
expect_grep "info: ordered signature good" '^ordered sig: *good$' /tmp/hsm_info.txt

proc_update -local /tmp/hsm all
expect_eq "exit status" 0 "$PROC_STATUS"
expect_grep "the RSA signature checked" "Head DigSig is equal to DigSigResult!" /var/log/update.log
expect_grep "the ordered signature checked" "ordered signature good." /var/log/update.log
proc_expect_out "success" "Update success. System reboot now..."
proc_expect_reboot "reboot procedure" yes
proc_expect_flash "flash holds the kernel and the program" \
    "$PROC_OFF_KERNEL=/tmp/hsm/kernel.img" "$PROC_OFF_PROGRAM=/tmp/hsm/program.img"
