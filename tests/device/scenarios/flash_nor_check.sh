# SPDX-License-Identifier: Apache-2.0
# Host check of the flash_nor scenario: the dumps brought back (read on the device with
# mtd-utils) hold the pattern, the data written at chip offset 0x2b0000 and the erase.
set -eu
out=$1
fail() { echo "flash_nor_check: $*" >&2; exit 1; }
[ "$(stat -c %s "$out/mtd5.bin")" = 13434880 ] || fail "program dump has the wrong size"
[ "$(stat -c %s "$out/mtd3.bin")" = 393216 ] || fail "config dump has the wrong size"
cmp -s <(head -c 65536 "$out/mtd5.bin") <("$BENCH_FLASH_PATTERN" --print 2752512 65536) \
    || fail "program partition does not start with the pattern"
cmp -s <(tail -c +65537 "$out/mtd5.bin" | head -c 135168) "$out/written.bin" \
    || fail "written data not at program offset 64 KiB"
cmp -s <(tail -c +200705 "$out/mtd5.bin") <("$BENCH_FLASH_PATTERN" --print 2953216 13234176) \
    || fail "pattern after the written data damaged"
[ -z "$(tr -d '\377' < "$out/mtd3.bin" | head -c 1)" ] || fail "config dump not all 0xff"
echo "flash_nor_check: dumps as expected"
