# SPDX-License-Identifier: Apache-2.0
# A signed package whose head claims 0xffffffff table entries is checked like the same
# package with its true count, within 200 MiB of address space (ulimit -v 204800): the
# table reader holds no more entries than the file can, whatever the head claims. Check
# mode: nothing written, no reboot.
bench_install_pub_key
proc_images

# check WHAT DIR: check mode of DIR/Program.bin within the address-space bound.
check() {
    tc_what=$1 tc_dir=$2
    rm -f "$PROC_RATES"
    : > /var/log/update.log
    echo "+ (ulimit -v 204800; update -local $tc_dir all -check)"
    (ulimit -v 204800 && bench_update -local "$tc_dir" all -check) > "$PROC_OUT" 2>&1 < /dev/null
    PROC_STATUS=$?
    sed 's/^/  | /' "$PROC_OUT"
    expect_eq "$tc_what: exit status" 0 "$PROC_STATUS"
    expect_grep "$tc_what: signature verified" "Count sha256 over!" /var/log/update.log
    if grep -q "malloc pstFileStruct failed." /var/log/update.log; then
        bench_fail_now "$tc_what: the table reader ran out of memory"
    fi
    proc_expect_reboot "$tc_what: no reboot" no
    proc_expect_pattern "$tc_what: flash untouched"
}

proc_package /tmp/sound/Program.bin
check "true count" /tmp/sound
expect_grep "true count: the count logged" "sub image count 9$" /var/log/update.log

mkdir -p /tmp/huge
cp /tmp/sound/Program.bin /tmp/huge/Program.bin
printf '\377\377\377\377' | dd of=/tmp/huge/Program.bin bs=1 seek=2048 conv=notrunc 2> /dev/null
# The count is covered by the signature: sign again (the CRC covers the image data only).
update-pkg sign /tmp/huge/Program.bin --key "$BENCH_KEY" --force >&2 || bench_fail_now "huge-count package not signed"
check "count 0xffffffff" /tmp/huge
expect_grep "count 0xffffffff: the count logged as the head claims it" "sub image count 4294967295" /var/log/update.log
