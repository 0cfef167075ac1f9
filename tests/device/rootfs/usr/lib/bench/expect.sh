# SPDX-License-Identifier: Apache-2.0
# Assertions of every scenario script: the bench's (sourced by lib.sh) and the device
# servers' self-tests (sourced by /usr/lib/servers/check.sh, on the device and on the host).
# POSIX sh; busybox sh and bash alike.
#
# Each assertion prints "ok: WHAT" or, on failure, "FAIL: ..." on standard error and ends
# the script with status 1. A script that wants more shown on a failure (server logs, say)
# names a function in EXPECT_ON_FAIL; it is called once before the exit.

EXPECT_ON_FAIL=${EXPECT_ON_FAIL:-}

bench_fail_now() {  # bench_fail_now MESSAGE...: fail the scenario at once
    echo "FAIL: $*" >&2
    if [ -n "$EXPECT_ON_FAIL" ]; then
        on_fail=$EXPECT_ON_FAIL
        EXPECT_ON_FAIL=
        "$on_fail" >&2
    fi
    exit 1
}
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok: $1"; else bench_fail_now "$1: expected [$2], got [$3]"; fi
}
expect_ok() {  # expect_ok WHAT COMMAND...
    expect_what=$1; shift
    if "$@"; then echo "ok: $expect_what"; else bench_fail_now "$expect_what: '$*' failed"; fi
}
expect_fail() {  # expect_fail WHAT COMMAND...
    expect_what=$1; shift
    if "$@"; then bench_fail_now "$expect_what: '$*' succeeded"; else echo "ok: $expect_what"; fi
}
expect_status() {  # expect_status WHAT STATUS COMMAND...: COMMAND ends with exactly STATUS
    expect_what=$1 expect_want=$2; shift 2
    "$@"
    expect_got=$?
    if [ "$expect_got" = "$expect_want" ]; then echo "ok: $expect_what"; else
        bench_fail_now "$expect_what: '$*' ended with status $expect_got, expected $expect_want"
    fi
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

# wait_until SECONDS [!] COMMAND...: runs COMMAND every 0.1 s until it succeeds (with "!":
# until it fails); status 0 as soon as it does, 1 when SECONDS have passed without. Use it
# instead of a fixed sleep before an assertion:
#   expect_ok "daemon ended" wait_until 5 ! pidof daemon
wait_until() {
    wait_limit=$1; shift
    wait_not=
    if [ "$1" = "!" ]; then wait_not=1; shift; fi
    wait_end=$(awk -v s="$wait_limit" '{ printf "%.2f", $1 + s }' /proc/uptime)
    while :; do
        if "$@"; then wait_rc=0; else wait_rc=1; fi
        if [ -n "$wait_not" ]; then wait_rc=$((1 - wait_rc)); fi
        [ $wait_rc -eq 0 ] && return 0
        awk -v e="$wait_end" '{ exit !($1 >= e) }' /proc/uptime && return 1
        sleep 0.1
    done
}
