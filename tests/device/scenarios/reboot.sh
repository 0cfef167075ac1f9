# SPDX-License-Identifier: Apache-2.0
# Process 1 records the reboot requests of a recorder instead of restarting: SIGTERM (also
# as sent by busybox reboot) with its time and sender, and every write to /proc/rmc/test.
t0=$(date +%s)
kill -TERM 1
sleep 1    # the gap measured below
printf r > /proc/rmc/test
kill -TERM 1
reboot
terms_recorded() { [ "$(grep -c ' TERM from pid ' /var/bench/reboot.log)" = "$1" ]; }
expect_ok "three SIGTERM recorded" wait_until 5 terms_recorded 3
expect_eq "process 1 still runs" init "$(cat /proc/1/comm)"
expect_eq "one reset request recorded" 1 "$(grep -c ' r$' /proc/rmc/test)"
bench_reboots > /tmp/r
cat /tmp/r
expect_eq "merged record in time order" "TERM rmc TERM TERM" "$(awk '{ printf "%s%s", s, ($2 == "rmc" ? "rmc" : $2); s = " " }' /tmp/r)"
first=$(head -n 1 /tmp/r | cut -d. -f1)
expect_ok "time stamps are the device's wall clock" test "$first" -ge "$t0" -a "$first" -le "$((t0 + 10))"
gap=$(awk 'NR == 1 { a = $1 } NR == 2 { printf "%d", ($1 - a) * 10 }' /tmp/r)
expect_ok "one second between the first SIGTERM and the reset request" test "$gap" -ge 9 -a "$gap" -le 60
expect_grep "sender of the first SIGTERM is this shell" " TERM from pid $$\$" /var/bench/reboot.log
expect_ok "the device keeps working" test -w /tmp
