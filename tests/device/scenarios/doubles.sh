# SPDX-License-Identifier: Apache-2.0
# The tool doubles record every call in the journal, store what they are given and fail
# on demand; the recorder's processes "daemon" and "core" run until killed.
printf 'manufacturer' > /tmp/manu.txt
printf 'logo' > /tmp/bootlogo_non.gz
dd if=/dev/urandom of=/tmp/pkg bs=1024 count=8 2>/dev/null

expect_ok "loadtools stores a file" loadtools /tmp/manu.txt ManuInfo
expect_eq "stored manufacturer information" manufacturer "$(cat /var/bench/loadtools/ManuInfo)"
expect_ok "flash_tool stores a file" flash_tool w /tmp/bootlogo_non.gz
expect_eq "stored logo" logo "$(cat /var/bench/flash_tool/bootlogo_non.gz)"
expect_ok "ubiupdatevol stores a slice" /usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 1000 -s 3000 /tmp/pkg
dd if=/tmp/pkg of=/tmp/slice bs=1 skip=1000 count=3000 2>/dev/null
expect_same "volume holds the slice" /tmp/slice /var/bench/ubi/ubi0_0
expect_fail "loadtools rejects an unknown kind" loadtools /tmp/manu.txt Other

expect_eq "journal of loadtools" "loadtools /tmp/manu.txt ManuInfo => 0
loadtools /tmp/manu.txt Other => 1" "$(bench_journal loadtools)"
expect_eq "journal of ubiupdatevol" "ubiupdatevol /dev/ubi0_0 --skip 1000 -s 3000 /tmp/pkg => 0" \
    "$(bench_journal ubiupdatevol)"

# Failing on demand: the next two calls with status 3, then success.
bench_fail flash_tool "next 2 3"
flash_tool w /tmp/bootlogo_non.gz; s1=$?
flash_tool w /tmp/bootlogo_non.gz; s2=$?
flash_tool w /tmp/bootlogo_non.gz; s3=$?
expect_eq "next 2 calls fail with 3" "3 3 0" "$s1 $s2 $s3"
# A given call: the 4th call of loadtools since boot (two were made above).
bench_fail loadtools "call 4"
loadtools /tmp/manu.txt CfgInfo; s3=$?
loadtools /tmp/manu.txt CfgInfo; s4=$?
expect_eq "the 4th call of loadtools fails, the 3rd does not" "0 1" "$s3 $s4"
bench_fail_clear loadtools
bench_fail nandwrite "always 7"
/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 100 -m /tmp/pkg; s=$?
expect_eq "always failing" 7 "$s"
expect_eq "a failing call writes nothing" "$(bench_pattern 786432 100 | md5sum)" \
    "$(dd if=/dev/mtd4 bs=100 count=1 2>/dev/null | md5sum)"
expect_grep "failing calls are journalled" "flash_tool w /tmp/bootlogo_non.gz => 3" /var/bench/journal
expect_grep "with their status" "nandwrite -p /dev/mtd4 -g 0 -l 100 -m /tmp/pkg => 7" /var/bench/journal

# Quoting in the journal.
printf x > "/tmp/a b"
loadtools "/tmp/a b" ManuInfo
expect_grep "arguments with blanks are quoted" "loadtools '/tmp/a b' ManuInfo => 0" /var/bench/journal

# The recorder's processes.
expect_eq "daemon and core run" 2 "$(pidof daemon core | wc -w)"
killall daemon core
expect_ok "killall ends them" wait_until 5 ! pidof daemon core
