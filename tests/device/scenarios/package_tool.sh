# SPDX-License-Identifier: Apache-2.0
# The bench's package builder: a signed package made from two small images in one line
# reads back with update-pkg info inside the device, entries, CRC and signature checked
# against the test key; a changed data byte and an unsigned package are caught.
bench_image /tmp/uImage.bin 3000
bench_image /tmp/rootfs.bin 5000
expect_ok "package built and signed" bench_make_package /tmp/Program.bin 1=/tmp/uImage.bin 2=/tmp/rootfs.bin@0x40000

update-pkg info /tmp/Program.bin --pub-key "$BENCH_PUB_KEY" > /tmp/info.txt; s=$?
cat /tmp/info.txt
expect_eq "info status" 0 "$s"
expect_eq "package size" "$((4096 + 3000 + 5000))" "$(stat -c %s /tmp/Program.bin)"
expect_grep "inner version" '^inner version:  V2.01.0002$' /tmp/info.txt
expect_grep "public version" '^public version: R1000P02$' /tmp/info.txt
expect_grep "compatible with this board" '^compatible:     BENCH-NVR12$' /tmp/info.txt
expect_grep "three table entries" '^sub-images:     3 ' /tmp/info.txt
expect_grep "entry 0 empty" '^      0  (empty) ' /tmp/info.txt
expect_grep "entry 1" '^      1  uImage.bin  *3000       4096   0x00000000 ' /tmp/info.txt
expect_grep "entry 2" '^      2  rootfs.bin  *5000       7096   0x00040000 ' /tmp/info.txt
expect_grep "CRC" '^CRC: .*: match$' /tmp/info.txt
expect_grep "signature" '^signature:      good$' /tmp/info.txt
tail -c 5000 /tmp/Program.bin > /tmp/back.bin
expect_same "image 2 stored as given" /tmp/rootfs.bin /tmp/back.bin

# A changed data byte: the CRC and the signature no longer match.
cp /tmp/Program.bin /tmp/bad.bin
printf '\125' | dd of=/tmp/bad.bin bs=1 seek=5000 conv=notrunc 2>/dev/null
[ "$(tail -c +5001 /tmp/Program.bin | head -c 1)" = U ] && printf '\252' | dd of=/tmp/bad.bin bs=1 seek=5000 conv=notrunc 2>/dev/null
update-pkg info /tmp/bad.bin --pub-key "$BENCH_PUB_KEY" > /tmp/bad.txt
expect_eq "changed byte: info fails a check" 1 $?
expect_grep "changed byte: CRC mismatch" '^CRC: .*: MISMATCH$' /tmp/bad.txt
expect_grep "changed byte: signature mismatch" '^signature:      bad' /tmp/bad.txt

# Unsigned on request; the device's key file from the test key.
expect_ok "unsigned package built" bench_make_package --unsigned --version 'V1$x$R1000P03' --compat 'OTHER$BENCH-NVR12' /tmp/unsigned.bin 0=/tmp/uImage.bin
update-pkg info /tmp/unsigned.bin --pub-key "$BENCH_PUB_KEY" > /tmp/unsigned.txt
expect_eq "unsigned: signature check fails" 1 $?
expect_grep "unsigned: shown as not signed" '^signature:      not signed' /tmp/unsigned.txt
expect_grep "unsigned: CRC still matches" '^CRC: .*: match$' /tmp/unsigned.txt
expect_grep "unsigned: compatibility list as given" '^compatible:     OTHER BENCH-NVR12$' /tmp/unsigned.txt
expect_status "bad input to the builder" 2 bench_make_package /tmp/none.bin 0=/tmp/missing.bin
bench_install_pub_key
expect_same "/.pub_key from the test key" "$BENCH_PUB_KEY" /.pub_key
expect_status "signed package against /.pub_key" 0 update-pkg info /tmp/Program.bin --pub-key /.pub_key
