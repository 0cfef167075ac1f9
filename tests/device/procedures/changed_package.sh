# SPDX-License-Identifier: Apache-2.0
# A package on its medium that changes while the update runs: the run reads it once into
# its own copy, so it installs exactly the bytes it verified, or refuses before its first
# erase. The source is rewritten in place, cut and rewritten, or replaced by another file
# at three moments (once the verification has read it, while the package's updater is
# extracted, as the first flash write begins), for the direct installation and for the
# hand-over to the package's updater (this build), on a device with /.pub_key only, with
# both key files and with neither. The other package is unsigned and carries other
# images and the recording double as its updater: the chip, judged whole, holds the
# verified images, and the double never runs.
P256=/usr/lib/bench/keys/test_key_p256.pem
SRC=/tmp/src
mkdir -p /var/runtime/log "$SRC"

proc_images
mkdir -p /tmp/other_img
bench_image /tmp/other_img/uImage.bin 307200
bench_image /tmp/other_img/rootfs.bin 409600

# other_package OUT: the package that takes the verified one's place on the medium.
other_package() {
    mkdir -p "$(dirname "$1")"
    bench_make_package --unsigned "$1" "$PROC_IDX_KERNEL=/tmp/other_img/uImage.bin@$PROC_OFF_KERNEL" \
        "$PROC_IDX_PROGRAM=/tmp/other_img/rootfs.bin@$PROC_OFF_PROGRAM" "$PROC_IDX_UPDATER=$PROC_DOUBLE" ||
        bench_fail_now "other package not built"
}
other_package /tmp/other/Program.bin

# change HOW: the source becomes the other package: rewritten in place (the same file),
# cut to nothing and then rewritten, or replaced by another file under its name.
change() {
    case $1 in
        rewrite) cat /tmp/other/Program.bin > "$SRC/Program.bin" ;;
        cut) : > "$SRC/Program.bin"; cat /tmp/other/Program.bin > "$SRC/Program.bin" ;;
        replace) cp /tmp/other/Program.bin "$SRC/.next" && mv -f "$SRC/.next" "$SRC/Program.bin" ;;
    esac
}

# run_changed WHAT KIND MOMENT HOW: one update of the package in $SRC/Program.bin (KIND
# direct: no updater entry; handover: this build as the package's updater), its source
# changed (HOW) at MOMENT: verified (the verification's CRC line in the log), extracting
# (/tmp/busybox appears), writing (the first "Begin write flash").
run_changed() {
    rc_what="$1, $2, changed ($4) $3"
    case $3 in
        verified) set -- "$@" grep -q "Read head crc" /var/log/update.log ;;
        extracting) set -- "$@" test -e /tmp/busybox ;;
        writing) set -- "$@" grep -q "Begin write flash" /var/log/update.log ;;
    esac
    rc_kind=$2 rc_how=$4
    shift 4
    if [ "$rc_kind" = direct ]; then
        proc_package "$SRC/Program.bin" --no-updater $PKG_OPTS
    else
        proc_package "$SRC/Program.bin" $PKG_OPTS
    fi
    rm -f /var/log/update.log /tmp/busybox /tmp/argv_double.log /tmp/Program.bin
    mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/flash_base.bin > /dev/null
    ( wait_until 120 "$@" && change "$rc_how" ) &
    rc_changer=$!
    proc_update -local "$SRC" all -wait
    wait_until 10 ! kill -0 "$rc_changer" 2> /dev/null || kill "$rc_changer" 2> /dev/null || true
    wait "$rc_changer" 2> /dev/null || true
    if [ "$PROC_STATUS" = 0 ]; then
        PROC_FLASH_BASE=/tmp/flash_base.bin proc_expect_flash "$rc_what: the verified images, nothing else" \
            "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
    else
        mtd_debug read /dev/mtd0 0 "$PROC_CHIP" /tmp/flash_now.bin > /dev/null
        expect_same "$rc_what: refused ($PROC_STATUS), the chip unchanged" /tmp/flash_base.bin /tmp/flash_now.bin
    fi
    expect_fail "$rc_what: the other package's updater never ran" test -e /tmp/argv_double.log
    expect_ok "$rc_what: the medium did change" cmp -s /tmp/other/Program.bin "$SRC/Program.bin"
    rm -f /tmp/flash_base.bin /tmp/flash_now.bin
}

# key_mode rsa|both|none: the device's key files and the options of the verified package.
for keys in rsa both none; do
    case $keys in
        rsa) bench_install_pub_key; rm -f /.pub_key_p256; PKG_OPTS= ;;
        both) bench_install_pub_key; bench_install_pub_key_p256; PKG_OPTS="--ec-key $P256" ;;
        none) rm -f /.pub_key /.pub_key_p256; PKG_OPTS= ;;
    esac
    run_changed "$keys" direct verified rewrite
    run_changed "$keys" direct writing replace
    run_changed "$keys" handover verified cut
    run_changed "$keys" handover extracting rewrite
    run_changed "$keys" handover writing replace
done
