# SPDX-License-Identifier: Apache-2.0
# The supervisor's outcomes with scripted workers (sleeps shortened; signals real).
start="Start update process: $PROBE"

# Done flag, default flags: success line, the reboot procedure (no report: the request
# has the hand-over bit).
n=$(reboot_count)
probe done fast -local /tmp all
expect_eq "done: status" 0 "$rc"
expect_out "done: output" "$start -local /tmp all \nBegin to start watch!\nUpdate success. System reboot now..."
expect_eq "done: reboot record" "TERM TERM TERM rmc" "$(reboots_since "$n")"
expect_eq "done: first the re-execution from RAM" "exec /tmp/memupdate" "$(machine_ops | head -n 1)"
expect_eq "done: reboot procedure" "sleep 6|sync |signal_init 15|sleep 2|sync |signal_init 15|sleep 1|sync |signal_init 15|reset_file r" \
    "$(machine_ops | sed -n '/^sleep 6$/,$p' | tr '\n' '|' | sed 's/|$//')"
expect_eq "done: nothing but polls (and the wait for the worker's end) before it" "" \
    "$(machine_ops | sed '/^sleep 6$/,$d' | grep -v -e '^exec /tmp/memupdate$' -e '^sleep 1$' -e '^sleep_ms 10$')"
expect_same "done: the RAM copy is the program" "$PROBE" /tmp/memupdate
expect_grep "done: log opened and written" "Begin to start watch!" /var/log/update.log

# A re-launched run (-loop, the package's updater) reports and never reboots.
n=$(reboot_count)
probe done fast -local /tmp all -loop
expect_eq "done -loop: status" 0 "$rc"
expect_out "done -loop: output" "$start -local /tmp all -loop \nBegin to start watch!\nupdate all success!\n"
expect_eq "done -loop: no reboot" "" "$(reboots_since "$n")"

# 100 without the done flag, -wait: success without reboot.
n=$(reboot_count)
probe rate100 fast -local /tmp all -loop -wait
expect_eq "100: status" 0 "$rc"
expect_out "100: output" "$start -local /tmp all -loop -wait \nBegin to start watch!\nupdate all success!\n"
expect_eq "100: no reboot" "" "$(reboots_since "$n")"
expect_eq "100: rate file" 100 "$(cat /tmp/update_rate.log)"

# Report lines by type: two kinds with -loop; none for a hand-over (no -loop).
probe done fast -local /tmp uImage program -loop -wait
expect_out "report: uImage and program" "$start -local /tmp uImage program -loop -wait \nBegin to start watch!\nupdate uImage success!\nupdate program success!\n"
probe done fast -local /tmp all -wait
expect_eq "report: hand-over status" 0 "$rc"
expect_out "report: none after a hand-over" "$start -local /tmp all -wait \nBegin to start watch!\n"

# Failure -3: error line, failure line, reboot, exit status 253.
n=$(reboot_count)
probe fail3 fast -local /tmp all -wait
expect_eq "fail: status 253" 253 "$rc"
expect_out "fail: output" "$start -local /tmp all -wait \nBegin to start watch!\nerr:-3!\nUpdate failed. System reboot soon...\n"
expect_eq "fail: reboots even with -wait" "TERM TERM TERM rmc" "$(reboots_since "$n")"
expect_eq "fail: rate file" 101 "$(cat /tmp/update_rate.log)"

# The same failure in a re-launched run: its status, and no reboot (its starter reboots).
n=$(reboot_count)
probe fail3 fast -local /tmp all -loop -wait
expect_eq "fail -loop: status 253" 253 "$rc"
expect_out "fail -loop: output" "$start -local /tmp all -loop -wait \nBegin to start watch!\nerr:-3!\nUpdate failed. System reboot soon...\n"
expect_eq "fail -loop: no reboot" "" "$(reboots_since "$n")"

# The same under -check: no reboot, temporary files removed.
n=$(reboot_count)
echo pkg > /tmp/Program.bin; echo 1 > /tmp/psResult
probe fail3 fast -local /tmp all -loop -check
expect_eq "check: status 253" 253 "$rc"
expect_out "check: output" "$start -local /tmp all -loop -check \nBegin to start watch!\nerr:-3!\nload or update failed!err:-3\n"
expect_eq "check: no reboot" "" "$(reboots_since "$n")"
expect_eq "check: no signal to process 1" "" "$(machine_ops | grep signal_init)"
for f in /tmp/Program.bin /tmp/psResult /tmp/update_rate.log; do
    expect_fail "check: $f removed" test -e "$f"
done

# Single image in the main thread: no watch; its success reports like a package.
n=$(reboot_count)
probe image_ok fast -tftp 10.0.0.1 uImage -debug -loop -wait
expect_eq "image: status" 0 "$rc"
expect_out "image: output" "Start update process: $PROBE -tftp 10.0.0.1 uImage -debug -loop -wait \nupdate uImage success!\n"
expect_eq "image: no reboot" "" "$(reboots_since "$n")"
