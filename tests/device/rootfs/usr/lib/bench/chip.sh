# SPDX-License-Identifier: Apache-2.0
# Helpers of the scenarios on the fault chip (BOARD faultnor): an update in the
# background and the progress of its flash tools observed with their times.
CHIP_PROGRESS=/tmp/update_progress.log

# chip_update DIR ARGS...: the updater on the package in DIR in the background (pid UPID),
# its output in /tmp/run.out
chip_update() {
    cu_dir=$1; shift
    rm -f $CHIP_PROGRESS
    bench_update -local "$cu_dir" all "$@" > /tmp/run.out 2>&1 < /dev/null &
    UPID=$!
}
# chip_observe: while the update runs, every change of the progress file with its time
# (microseconds), "T DONE TOTAL" a line in /tmp/observed
chip_observe() {
    : > /tmp/observed
    ob_last=
    while kill -0 $UPID 2> /dev/null; do
        ob_now=
        { read -r ob_now < $CHIP_PROGRESS; } 2> /dev/null
        if [ -n "$ob_now" ] && [ "$ob_now" != "$ob_last" ]; then
            echo "$(bench_now_us) $ob_now" >> /tmp/observed
            ob_last=$ob_now
        fi
        usleep 20000
    done
    wait $UPID
    UPDATE_STATUS=$?
}
chip_flashcp_running() { grep -qs 'flashc[p]' /proc/[0-9]*/cmdline; }
# The first flash tool's start to the last one's end, in microseconds.
chip_tools_us() { awk 'NR == 1 { a = $1 } $2 == $3 { b = $1 } END { print b - a }' /tmp/observed; }
# chip_window TOTAL: the span of the blocks written of the image with TOTAL blocks (a step of
# DONE that took longer than 100 ms wrote its block), microseconds
chip_window() {
    awk -v t="$1" '$3 == t { if (seen && $1 - p > 100000) { if (!a) a = p; b = $1 } p = $1; seen = 1 }
                   END { print b - a }' /tmp/observed
}

