# SPDX-License-Identifier: Apache-2.0
# The supervisor on the real clock: the watch polls once a second, a worker outlives the
# watch, and the single-image failure restarts the device through its shell line.

# Progress 10..60 every 0.7 s, then 100; the worker then goes on logging for 3 s.
probe climb real -local /tmp all -loop -wait
expect_eq "climb: status" 0 "$rc"
expect_grep "climb: done" "^update all success!$" /tmp/out.txt
grep '^[0-9.]* sleep 1$' /tmp/machine.log | cut -d' ' -f1 > /tmp/polls
cat /tmp/polls
polls=$(wc -l < /tmp/polls)
expect_ok "climb: polled every second for the 4.2 s of progress ($polls polls)" test "$polls" -ge 4 -a "$polls" -le 6
bad=$(awk 'NR > 1 { d = $1 - p; if (d < 0.95 || d > 1.3) printf "%.3f ", d } { p = $1 }' /tmp/polls)
expect_eq "climb: one second between polls" "" "$bad"
# The worker went on after its 100 (15 lines, 0.2 s apart, while the watch had ended):
# the supervisor waited for its last steps before it ended the process.
lines=$(grep -c 'worker still running' /var/log/update.log)
expect_eq "climb: the worker finished its last steps before the process ended" 15 "$lines"
expect_ok "climb: the success report came after them" \
    awk '/worker still running 14/ { w = NR } /update all success!/ { r = NR } END { exit !(w && r > w) }' /var/log/update.log

# Single image failing: "load or update failed!", the temporary files removed and the
# shell line (sleep 3; /tmp/reboot; sleep 1; reboot; sleep 2; echo r > /proc/rmc/test)
# in place of the reboot procedure, whatever -wait says.
echo 50 > /tmp/update_rate.log
time_mark > /dev/null
n=$(reboot_count)
probe image_fail real -tftp 10.0.0.1 uImage -debug -loop -wait
expect_eq "image failure: status of -5" 251 "$rc"
expect_grep "image failure: message" "^load or update failed!$" /tmp/out.txt
expect_fail "image failure: rate file removed" test -e /tmp/update_rate.log
expect_eq "image failure: no reboot procedure of its own" "" "$(machine_ops | grep -e signal_init -e reset_file)"
expect_eq "image failure: busybox reboot, then the reset request" "TERM rmc" "$(reboots_since "$n")"
bench_reboots | tail -n 3 > /tmp/r
cat /tmp/r
gaps=$(awk 'NR > 1 { printf "%s%.1f", s, $1 - p; s = " " } { p = $1 }' /tmp/r)
set -- $gaps
# The 4 s of sleeps plus the start of the shell's commands: 4.5 s on the x86-64 board,
# 4.9-5.0 s on the emulated ARM board.
expect_ok "image failure: reboot 4 s after the start ($1)" awk -v d="$1" 'BEGIN { exit !(d >= 4.0 && d <= 5.6) }'
expect_ok "image failure: reset request 2 s later ($2)" awk -v d="$2" 'BEGIN { exit !(d >= 2.0 && d <= 2.6) }'
