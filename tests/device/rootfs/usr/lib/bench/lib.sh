# SPDX-License-Identifier: Apache-2.0
# The one helper library of the simulated device's scenarios and boot scripts (busybox
# sh): every scenario script runs after ". /usr/lib/bench/lib.sh" and finds all helpers
# here. The assertions and wait_until (expect.sh, shared with the servers' self-tests),
# the bench's own helpers below, then those of the update procedures (procedures.sh,
# proc_*), of the supervisor (supervisor.sh) and of the fault chip's scenarios (chip.sh).

export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/usr/lib/bench/bin
BENCH=/var/bench            # journal, reboot record, fail rules, tool outputs
BENCH_IN=/bench/in          # what the host sent
BENCH_OUT=/bench/out        # what goes back to the host
BENCH_LIB=${BENCH_LIB:-/usr/lib/bench}   # these scripts (the source tree's copy on the host)
BENCH_KEY=${BENCH_KEY:-$BENCH_LIB/keys/test_key.pem}    # test signing key, made at build time
BENCH_PUB_KEY=${BENCH_PUB_KEY:-$BENCH_LIB/keys/pub_key}  # its public half as /.pub_key holds it

# Assertions (expect_eq, expect_ok, expect_fail, expect_status, expect_grep, expect_same)
# and wait_until, shared with the servers' self-tests.
. "$BENCH_LIB/expect.sh"

# True only on a bench device: the marker that our process 1 writes at boot, and process 1
# really being our /init.
bench_on_device() {
    [ -f /run/bench/device ] && [ "$(readlink /proc/1/exe 2>/dev/null)" = /init ]
}

# Runs the product with the given arguments, refusing anywhere but on a bench device.
bench_update() {
    if ! bench_on_device; then
        echo "bench_update: refusing to run an update outside the simulated device" >&2
        return 99
    fi
    /usr/bin/update "$@"
}

# Failure rules of a tool double: bench_fail nandwrite "next 2 3" (see tool_double.cpp).
bench_fail() {
    mkdir -p "$BENCH/fail"
    echo "$2" >> "$BENCH/fail/$1"
}
bench_fail_clear() { rm -f "$BENCH/fail/$1"; }

# Journal of the tool doubles, optionally of one tool only, without the time stamps.
bench_journal() {
    [ -f "$BENCH/journal" ] || return 0
    if [ -n "${1:-}" ]; then
        awk -v t="$1" '$2 == t { $1 = ""; sub(/^ /, ""); print }' "$BENCH/journal"
    else
        awk '{ $1 = ""; sub(/^ /, ""); print }' "$BENCH/journal"
    fi
}

# Reboot record: "<seconds.nanoseconds> SIGTERM from pid N" lines of process 1 and
# "<seconds.nanoseconds> rmc <written text>" for every write to /proc/rmc/test, by time.
bench_reboots() {
    {
        [ -f "$BENCH/reboot.log" ] && cat "$BENCH/reboot.log"
        awk '{ print $1, "rmc", $2 }' /proc/rmc/test
    } | sort -n
}

# Items the NVRAM driver was asked to store: "stored NAME=VALUE pad=zero" or
# "refused NAME=VALUE pad=zero errno=N". bench_nvram_fail "fail 1 5" / "fail always 13" / "ok".
bench_nvram() { cat /proc/boardsim/nvram; }
bench_nvram_fail() { echo "$1" > /proc/boardsim/nvram; }

# Sets a board file at run time: bench_set /proc/board_type "R1\n" (printf format).
# bench_set /proc/mounts "" gives the kernel's mount table back.
bench_set() {
    case $1 in
        /proc/mounts) if [ -n "$2" ]; then printf "$2"; else echo kernel; fi > /proc/boardsim/mounts ;;
        *) mkdir -p "$(dirname "$1")"; printf "$2" > "$1" ;;
    esac
}

# Dumps a partition (mtdN) with mtd-utils into a file: NOR with mtd_debug, NAND with
# nanddump (data only, bad blocks skipped).
bench_dump() {
    local size type
    size=$(cat "/sys/class/mtd/$1/size")
    type=$(cat "/sys/class/mtd/$1/type")
    if [ "$type" = nand ]; then
        nanddump --bb=skipbad --omitoob -q -f "$2" "/dev/$1"
    else
        mtd_debug read "/dev/$1" 0 "$size" "$2" > /dev/null
    fi
}

# The known pattern the flash is filled with at boot: bytes of chip offsets START..+LEN.
bench_pattern() { flash_pattern --print "$1" "$2"; }

# The fault chip of board faultnor (/proc/boardsim/faultmtd, "Fault MTD device"):
#   bench_chip typical|maximum|instant   the timing profile
#   bench_chip set KEY=VALUE...          any switch of a device that exists (power=off|on)
#   bench_chip snapshot|restore|zero     keep the content, bring it back, zero the counters
#   bench_chip_count KEY                 a counter or switch of its state line
# The profiles are the typical and the maximum figures of a common 128 Mbit serial NOR
# (64 KiB erase blocks, 256-byte pages): block erase 150 ms typical, 2 s maximum; page
# program 0.4 ms typical, 3 ms maximum.
BENCH_CHIP_TYPICAL="erase_us=150000 page_us=400 page=256"
BENCH_CHIP_MAXIMUM="erase_us=2000000 page_us=3000 page=256"
bench_chip() {
    case $1 in
        typical) set -- set $BENCH_CHIP_TYPICAL ;;
        maximum) set -- set $BENCH_CHIP_MAXIMUM ;;
        instant) set -- set erase_us=0 page_us=0 ;;
    esac
    echo "$*" > /proc/boardsim/faultmtd
}
# Monotonic clock in microseconds (the kernel's "now at" of /proc/timer_list).
bench_now_us() { awk '/^now at/ { printf "%d\n", $3 / 1000; exit }' /proc/timer_list; }
bench_chip_count() { sed -n "s/.* $1=\([0-9a-z]*\).*/\1/p" /proc/boardsim/faultmtd; }

# A signed firmware package in one line (see make_package.sh for the options):
#   bench_make_package /tmp/Program.bin 1=/tmp/uImage.bin 2=/tmp/rootfs.bin
bench_make_package() { sh "$BENCH_LIB/make_package.sh" "$@"; }

# A small image of BYTES pseudo-random bytes: bench_image /tmp/uImage.bin 4096
bench_image() { head -c "$2" /dev/urandom > "$1"; }

# Makes the device trust the test key: its public half becomes /.pub_key.
bench_install_pub_key() { cp "$BENCH_PUB_KEY" /.pub_key; }
# Makes the device require the ordered signature of the P-256 test key: its public half
# becomes /.pub_key_p256.
bench_install_pub_key_p256() { cp "$BENCH_LIB/keys/pub_key_p256" /.pub_key_p256; }

# The helpers of the update procedure and supervisor scenarios.
. "$BENCH_LIB/procedures.sh"
. "$BENCH_LIB/supervisor.sh"
. "$BENCH_LIB/chip.sh"
