# SPDX-License-Identifier: Apache-2.0
# The ARM board (BOARD nor-arm): a 32-bit ARM machine with the armmp kernel, and every
# program and library of its root an ARM one (ELF class 32, little-endian, machine 0x28),
# the product and the bench's own programs included: nothing of the host's build slipped
# in as a data file.
expect_eq "machine" armv7l "$(uname -m)"
case $(uname -r) in *-armmp) echo "ok: armmp kernel" ;; *) bench_fail_now "kernel $(uname -r)" ;; esac
expect_grep "MTD core built in" "/mtd\.ko\$" "/lib/modules/$(uname -r)/modules.builtin"
find / -xdev -type f \( -perm -u+x -o -name '*.so*' -o -name '*.ko' \) > /tmp/files
n=0
while read -r f; do
    set -- $(od -A n -t x1 -N 20 "$f" 2>/dev/null)
    [ "$1$2$3$4" = 7f454c46 ] || continue
    n=$((n + 1))
    # class (byte 4), data (byte 5), e_machine (bytes 18-19, little-endian)
    [ "$5$6${19}${20}" = 01012800 ] || bench_fail_now "$f is no 32-bit ARM ELF file (header $*)"
done < /tmp/files
echo "ok: $n ELF files, all 32-bit ARM"
expect_ok "the product among them" grep -qx /usr/bin/update /tmp/files
expect_ok "the armhf loader" test -f /lib/ld-linux-armhf.so.3
# The product runs there (its information action).
expect_status "update -version" 0 bench_update -version
