# Helpers for scenarios and boot scripts on the simulated device (busybox sh).
# Scenario scripts are run after ". /usr/lib/bench/lib.sh".

export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/usr/lib/bench/bin
BENCH=/var/bench            # journal, reboot record, fail rules, tool outputs
BENCH_IN=/bench/in          # what the host sent
BENCH_OUT=/bench/out        # what goes back to the host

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

# Assertions. Each prints what it checked; a failure ends the scenario with status 1.
bench_fail_now() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok: $1"; else bench_fail_now "$1: expected [$2], got [$3]"; fi
}
expect_ok() {  # expect_ok WHAT COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else bench_fail_now "$what: '$*' failed"; fi
}
expect_fail() {  # expect_fail WHAT COMMAND...
    local what=$1; shift
    if "$@"; then bench_fail_now "$what: '$*' succeeded"; else echo "ok: $what"; fi
}
expect_grep() {  # expect_grep WHAT PATTERN FILE
    if grep -q -- "$2" "$3"; then echo "ok: $1"; else
        echo "--- $3" >&2; cat "$3" >&2 2>/dev/null
        bench_fail_now "$1: [$2] not in $3"
    fi
}
expect_same() {  # expect_same WHAT FILE1 FILE2
    if cmp "$2" "$3"; then echo "ok: $1"; else bench_fail_now "$1: $2 and $3 differ"; fi
}
