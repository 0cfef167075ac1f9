# SPDX-License-Identifier: Apache-2.0
# Helpers of the supervisor scenarios, part of the bench library (sourced by lib.sh).
PROBE=/usr/lib/bench/bin/supervisor_probe

# Lines of the reboot record so far.
reboot_count() { bench_reboots | wc -l; }

# The kinds of the reboot record lines added since COUNT ("TERM", "rmc"), sorted: with
# shortened sleeps process 1 may note a SIGTERM after a later reset request.
reboots_since() { bench_reboots | awk -v n="$1" 'NR > n { print ($2 == "rmc" ? "rmc" : $2) }' | sort | tr '\n' ' ' | sed 's/ $//'; }

# probe WORKER fast|real ARGS...: runs the probe; stdout in /tmp/out.txt, status in $rc,
# the machine operations in /tmp/machine.log.
probe() {
    local worker=$1 speed=$2
    shift 2
    rm -f /tmp/machine.log
    if [ "$speed" = fast ]; then
        PROBE_WORKER=$worker PROBE_FAST=1 "$PROBE" "$@" > /tmp/out.txt
    else
        PROBE_WORKER=$worker "$PROBE" "$@" > /tmp/out.txt
    fi
    rc=$?
}

# The machine operations of the last probe run, without times: "op arg" a line.
machine_ops() { [ -f /tmp/machine.log ] && cut -d' ' -f2- /tmp/machine.log; }

# expect_out WHAT EXPECTED-TEXT (printf format): the whole stdout of the last run.
expect_out() {
    printf "$2" > /tmp/expected.txt
    if cmp -s /tmp/expected.txt /tmp/out.txt; then echo "ok: $1"; else
        echo "--- expected" >&2; cat /tmp/expected.txt >&2; echo "--- got" >&2; cat /tmp/out.txt >&2
        bench_fail_now "$1: output differs"
    fi
}

# Sends SIGTERM to process 1 as a time mark and waits until it is recorded; prints the
# time of the record.
time_mark() {
    local before
    before=$(cat /var/bench/reboot.log 2>/dev/null | wc -l)
    kill -TERM 1
    while [ "$(cat /var/bench/reboot.log 2>/dev/null | wc -l)" -le "$before" ]; do sleep 0.01; done
    awk 'END { print $1 }' /var/bench/reboot.log
}
