# SPDX-License-Identifier: Apache-2.0
# The product itself on the paths that need no worker result: a second instance, a
# refused request, check mode, and a failure before the worker (the real reboot delays).

# A second instance: a process named "update" runs; the product invoked as "update".
mkdir -p /tmp/other
printf '#!/bin/sh\nsleep 20 &\necho $! > /tmp/other/sleep.pid\nwait\n' > /tmp/other/update
chmod +x /tmp/other/update
/tmp/other/update < /dev/null > /dev/null 2>&1 &
other=$!
# Running once its child is: the pid file is written after the child has started.
expect_ok "second instance: the other update runs" wait_until 10 test -s /tmp/other/sleep.pid
for how in update "$(command -v update)"; do
    rm -f /var/log/update.log
    n=$(reboot_count)
    "$how" -local /tmp all > /tmp/out.txt
    rc=$?
    expect_eq "second instance ($how): status 255" 255 "$rc"
    expect_out "second instance ($how): message" "Update is running, please wait."
    expect_fail "second instance ($how): log file untouched" test -e /var/log/update.log
    expect_eq "second instance ($how): no reboot" "" "$(reboots_since "$n")"
    expect_fail "second instance ($how): count file removed" test -e /tmp/psResult
    expect_fail "second instance ($how): no RAM copy made (the check comes first)" test -e /tmp/memupdate
done
kill "$other" "$(cat /tmp/other/sleep.pid)"

# Alone it passes the single-instance check: a refused request (bad address).
update -tftp 1.2.x all > /tmp/out.txt
rc=$?
expect_eq "refused: status 255" 255 "$rc"
expect_out "refused: output" "Start update process: update -tftp 1.2.x all \ninvalid remote address: 1.2.x\n"
expect_grep "refused: logged" "invalid remote address: 1.2.x" /var/log/update.log
expect_eq "refused: no reboot" "" "$(reboots_since "$n")"

# The same without a log file (a directory in its place): reported on stdout, goes on.
mv /var/log/update.log /tmp/update.log.saved
mkdir /var/log/update.log
update -tftp 1.2.x all > /tmp/out.txt
rc=$?
rmdir /var/log/update.log
mv /tmp/update.log.saved /var/log/update.log
expect_eq "no log: status 255" 255 "$rc"
expect_out "no log: output" "Open log file /var/log/update.log failed\nStart update process: update -tftp 1.2.x all \ninvalid remote address: 1.2.x\n"
expect_eq "no log: no reboot" "" "$(reboots_since "$n")"

# Check mode with a package that is not there: the worker's failure, no reboot.
update -local /tmp/nowhere all -check > /tmp/out.txt
rc=$?
cat /tmp/out.txt
code=$(sed -n 's/^load or update failed!err:\(-[0-9]*\)$/\1/p' /tmp/out.txt)
expect_ok "check: failure line with its code ($code)" test -n "$code"
expect_eq "check: status is the code" $(( (code + 256) % 256 )) "$rc"
expect_grep "check: watch ran" "^err:$code!$" /tmp/out.txt
expect_eq "check: no reboot" "" "$(reboots_since "$n")"
expect_fail "check: rate file removed" test -e /tmp/update_rate.log

# Running from RAM impossible (a directory where the copy should run): reboot at once.
# Two runs at the same time, the second with /proc/rmc/test hidden by a private mount:
# it relies on its SIGTERMs alone. Process 1 notes the sender of each.
rm -rf /tmp/memupdate
mkdir /tmp/memupdate
n=$(reboot_count)
mark_a=$(time_mark)
update -local /tmp all > /tmp/out.txt &
a=$!
# Half a second apart: process 1 cannot tell two SIGTERMs pending at once.
sleep 0.5
mark_b=$(time_mark)
# The second under another name: the single-instance check, made before the copy to RAM,
# counts the processes of the name invoked and would refuse a second "update".
ln -sf "$(command -v update)" /tmp/update2
unshare -m sh -c 'mount -t tmpfs none /proc/rmc && exec /tmp/update2 -local /tmp all' > /tmp/out2.txt &
b=$!
wait $a
rca=$?
wait $b
rcb=$?
bench_reboots | tail -n +$((n + 1)) | grep -v " TERM from pid $$\$" > /tmp/r
cat /tmp/r
expect_eq "no RAM copy: status 255" "255 255" "$rca $rcb"
expect_eq "no RAM copy: nothing on stdout (the log is not open yet)" "" "$(cat /tmp/out.txt /tmp/out2.txt)"
expect_eq "no RAM copy: one reset request" 1 "$(grep -c ' rmc r$' /tmp/r)"
expect_eq "no RAM copy, reset file hidden: nothing made in its place" "" "$(unshare -m sh -c 'mount -t tmpfs none /proc/rmc && ls /proc/rmc')"
for pid in $a $b; do
    if [ $pid = $a ]; then mark=$mark_a; else mark=$mark_b; fi
    {
        echo "$mark"
        grep " TERM from pid $pid\$" /tmp/r | cut -d' ' -f1
        if [ $pid = $a ]; then grep ' rmc r$' /tmp/r | cut -d' ' -f1; fi
    } > /tmp/t
    gaps=$(awk 'NR > 1 { printf "%s%.2f", s, $1 - p; s = " " } { p = $1 }' /tmp/t)
    echo "pid $pid gaps: $gaps"
    set -- $gaps
    expect_eq "pid $pid: three SIGTERMs" 3 "$(grep -c " TERM from pid $pid\$" /tmp/r)"
    # The delays themselves (6, 2 and 1 s through the machine seam) are the host test's
    # (supervisor_test, Reboot), exact. Here, where time is the emulator's and a loaded
    # ARM board starts a process late, each pause is at least its delay and less than a
    # second over it, and the events come in their order. The first pause counts from the
    # mark before the process, which makes its single-instance check (three shell
    # commands, up to 1.1 s on a loaded ARM board) before its copy to RAM fails.
    expect_ok "pid $pid: first SIGTERM 6 s after the start ($1)" awk -v d="$1" 'BEGIN { exit !(d >= 6.0 && d < 8.0) }'
    expect_ok "pid $pid: second 2 s later ($2)" awk -v d="$2" 'BEGIN { exit !(d >= 2.0 && d < 3.0) }'
    expect_ok "pid $pid: third 1 s later ($3)" awk -v d="$3" 'BEGIN { exit !(d >= 1.0 && d < 2.0) }'
    # Process 1 notes a signal a few milliseconds after it was sent, so the reset request
    # may be noted just before the last SIGTERM, never earlier.
    if [ $pid = $a ]; then
        expect_ok "pid $pid: reset request with the last SIGTERM ($4)" \
            awk -v d="$4" 'BEGIN { exit !(d >= -0.1 && d < 1.0) }'
    fi
done
