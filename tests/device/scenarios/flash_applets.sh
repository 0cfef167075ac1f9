# SPDX-License-Identifier: Apache-2.0
# With FLASH_APPLETS, /bin/busybox offers the board busybox's flashcp and flash_eraseall
# (doubles, journalled, failing on demand) and runs Debian's busybox for everything else.
dd if=/dev/urandom of=/tmp/img bs=1000 count=100 2>/dev/null          # 100000 bytes
expect_ok "flashcp of a slice at a block boundary" \
    /bin/busybox flashcp -g 10 -l 70000 -o 131072 /tmp/img /dev/mtd0
dd if=/tmp/img of=/tmp/slice bs=10 skip=1 count=7000 2>/dev/null
mtd_debug read /dev/mtd0 131072 70000 /tmp/back > /dev/null
expect_same "slice in flash" /tmp/slice /tmp/back
mtd_debug read /dev/mtd0 201072 61072 /tmp/rest > /dev/null
dd if=/dev/zero bs=61072 count=1 2>/dev/null | tr '\000' '\377' > /tmp/ff
expect_same "rest of the second erased block is 0xff" /tmp/ff /tmp/rest
expect_fail "flashcp refuses a slice beyond the file" \
    /bin/busybox flashcp -g 90000 -l 20000 -o 0 /tmp/img /dev/mtd1
expect_ok "flash_eraseall" /bin/busybox flash_eraseall /dev/mtd2
mtd_debug read /dev/mtd2 0 65536 /tmp/env > /dev/null
dd if=/dev/zero bs=65536 count=1 2>/dev/null | tr '\000' '\377' > /tmp/ff64
expect_same "erased env" /tmp/ff64 /tmp/env
bench_fail busybox "next 1 4"
/bin/busybox flash_eraseall /dev/mtd2; s=$?
expect_eq "failing on demand" 4 "$s"
expect_eq "journal" "busybox flashcp -g 10 -l 70000 -o 131072 /tmp/img /dev/mtd0 => 0
busybox flashcp -g 90000 -l 20000 -o 0 /tmp/img /dev/mtd1 => 1
busybox flash_eraseall /dev/mtd2 => 0
busybox flash_eraseall /dev/mtd2 => 4" "$(bench_journal busybox)"
expect_eq "other applets still work" hi "$(/bin/busybox echo hi)"
expect_eq "applet links still work" "a b" "$(sh -c 'echo a b')"
cp /bin/busybox /tmp/busybox.copy
expect_eq "a copy of /bin/busybox works too" ok "$(/tmp/busybox.copy echo ok)"
