# SPDX-License-Identifier: Apache-2.0
# Self-test of the fault switches of the HTTP fault server (port 8080), fetched
# with http_probe, which drives libcurl as the updater does (low-speed abort,
# at most 3 redirects, resume from the bytes received after a stall). The
# low-speed time is shortened to 2 s here; the server side is the same.
# libcurl measures the speed over the last seconds, so a transfer that got
# bytes aborts about 6 s after the low-speed time has passed (2 s here: ~8 s;
# the updater's 30 s: ~36 s), and only if the stall lasts that long.
. "${SRV_LIB:-/usr/lib/servers}/check.sh"

expect_ok "fault server runs" st_server_running httpfault
srv() { "$SRV_LIB/srv.sh" "$@"; }
base="http://127.0.0.1:$SRV_FAULT_PORT"
size=1000000
st_make_file "$SRV_HTTP_DIR/Program.bin" $size
out=$ST_TMP/fault.out

# probe ARGS...: runs http_probe into $out; transfer lines in $ST_TMP/probe.txt.
probe() {
    rm -f "$out"
    http_probe --out "$out" "$@" >"$ST_TMP/probe.txt"
    cat "$ST_TMP/probe.txt"
}
transfer() { sed -n "s/^transfer $1: //p" "$ST_TMP/probe.txt"; }
total() { sed -n 's/^total=\([0-9]*\).*/\1/p' "$ST_TMP/probe.txt"; }
seconds_at_least() { awk -v s="$(st_field "$1" seconds)" -v m="$2" 'BEGIN { exit !(s >= m) }'; }

# A stall after K bytes: the first transfer times out with what it got, the
# resumed one asks for the rest and gets 206.
srv fault stall_after=300000 stall_secs=20
: >"$SRV_FAULT_LOG"
probe --url "$base/Program.bin" --resume --speed-time 2
t1=$(transfer 1)
t2=$(transfer 2)
expect_eq "stall: first transfer" "28 200 300000" \
    "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" size)"
expect_eq "stall: resumed transfer" "0 206 700000" \
    "$(st_field "$t2" result) $(st_field "$t2" code) $(st_field "$t2" size)"
expect_eq "stall: no third transfer" "" "$(transfer 3)"
expect_ok "stall: file intact after resume" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
expect_ok "stall: resume asked for the rest" grep -q "range=bytes=300000- status=206" "$SRV_FAULT_LOG"

# A stall that the client sits out: the transfer goes on after N seconds.
srv fault stall_after=1000 stall_secs=3
probe --url "$base/Program.bin"
t1=$(transfer 1)
expect_eq "stall sat out: transfer" "0 $size" "$(st_field "$t1" result) $(st_field "$t1" size)"
expect_ok "stall sat out: lasted 3 s" seconds_at_least "$t1" 3
expect_ok "stall sat out: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"

# A stall before the first byte: nothing to resume from.
srv fault stall_after=0 stall_secs=20
probe --url "$base/Program.bin" --resume --speed-time 2
t1=$(transfer 1)
expect_eq "early stall: transfer" "28 200 0" "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" size)"
expect_eq "early stall: no resume" "" "$(transfer 2)"

# stall_count=2: the resumed response stalls as well (K bytes into its body).
srv fault stall_after=200000 stall_secs=20 stall_count=2
probe --url "$base/Program.bin" --resume --speed-time 2
expect_eq "two stalls: results" \
    "28 28 0" \
    "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 2)" result) $(st_field "$(transfer 3)" result)"
expect_eq "two stalls: resume offsets" \
    "200000 400000 $size" \
    "$(st_field "$(transfer 2)" resume_from) $(st_field "$(transfer 3)" resume_from) $(total)"
expect_ok "two stalls: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"

# Clearing the switches ends the stalls.
srv fault
probe --url "$base/Program.bin" --speed-time 2
expect_eq "cleared: transfer" "0 $size" "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 1)" size)"

# A chain of redirects: three are followed, a fourth is too many (libcurl 47).
probe --url "$base/redirect/3/Program.bin"
expect_eq "3 redirects: transfer" "0 200" "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 1)" code)"
expect_ok "3 redirects: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
probe --url "$base/redirect/4/Program.bin"
expect_eq "4 redirects: transfer" "47" "$(st_field "$(transfer 1)" result)"

# 404 with a short body (300 bytes unless switched), announced by its length.
probe --url "$base/missing/Program.bin"
t1=$(transfer 1)
expect_eq "404: transfer" "0 404 300 300" \
    "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)"
srv fault notfound_body=120
probe --url "$base/missing/Program.bin"
t1=$(transfer 1)
expect_eq "404 body 120: transfer" "404 120 120" \
    "$(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)"

# No Content-Length: the body ends with the connection.
srv fault no_length=1
probe --url "$base/Program.bin"
t1=$(transfer 1)
expect_eq "no length: transfer" "0 200 -1 $size" \
    "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)"
expect_ok "no length: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
rm -f "$ST_TMP/wget.out"
expect_ok "no length: busybox wget" wget -q -O "$ST_TMP/wget.out" "$base/Program.bin"
expect_ok "no length: wget content" cmp -s "$ST_TMP/wget.out" "$SRV_HTTP_DIR/Program.bin"

# A throttled transfer takes at least size/rate seconds.
srv fault rate=400000
probe --url "$base/Program.bin"
t1=$(transfer 1)
expect_eq "rate: transfer" "0 $size" "$(st_field "$t1" result) $(st_field "$t1" size)"
expect_ok "rate: lasted 2 s" seconds_at_least "$t1" 2

srv fault
echo "all checks passed"
