# Self-test of the fault switches of the HTTP fault server (port 8080), fetched
# with http_probe, which drives libcurl as the updater does (low-speed abort,
# at most 3 redirects, resume from the bytes received after a stall). The
# low-speed time is shortened to 2 s here; the server side is the same.
# libcurl measures the speed over the last seconds, so a transfer that got
# bytes aborts about 6 s after the low-speed time has passed (2 s here: ~8 s;
# the updater's 30 s: ~36 s), and only if the stall lasts that long.
. "${SRV_LIB:-/usr/lib/servers}/check.sh"

st_check "fault server runs" st_server_running httpfault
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
st_expect "stall: first transfer" "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" size)" \
    "28 200 300000"
st_expect "stall: resumed transfer" "$(st_field "$t2" result) $(st_field "$t2" code) $(st_field "$t2" size)" \
    "0 206 700000"
st_expect "stall: no third transfer" "$(transfer 3)" ""
st_check "stall: file intact after resume" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
st_check "stall: resume asked for the rest" grep -q "range=bytes=300000- status=206" "$SRV_FAULT_LOG"

# A stall that the client sits out: the transfer goes on after N seconds.
srv fault stall_after=1000 stall_secs=3
probe --url "$base/Program.bin"
t1=$(transfer 1)
st_expect "stall sat out: transfer" "$(st_field "$t1" result) $(st_field "$t1" size)" "0 $size"
st_check "stall sat out: lasted 3 s" seconds_at_least "$t1" 3
st_check "stall sat out: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"

# A stall before the first byte: nothing to resume from.
srv fault stall_after=0 stall_secs=20
probe --url "$base/Program.bin" --resume --speed-time 2
t1=$(transfer 1)
st_expect "early stall: transfer" "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" size)" "28 200 0"
st_expect "early stall: no resume" "$(transfer 2)" ""

# stall_count=2: the resumed response stalls as well (K bytes into its body).
srv fault stall_after=200000 stall_secs=20 stall_count=2
probe --url "$base/Program.bin" --resume --speed-time 2
st_expect "two stalls: results" \
    "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 2)" result) $(st_field "$(transfer 3)" result)" \
    "28 28 0"
st_expect "two stalls: resume offsets" \
    "$(st_field "$(transfer 2)" resume_from) $(st_field "$(transfer 3)" resume_from) $(total)" \
    "200000 400000 $size"
st_check "two stalls: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"

# Clearing the switches ends the stalls.
srv fault
probe --url "$base/Program.bin" --speed-time 2
st_expect "cleared: transfer" "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 1)" size)" "0 $size"

# A chain of redirects: three are followed, a fourth is too many (libcurl 47).
probe --url "$base/redirect/3/Program.bin"
st_expect "3 redirects: transfer" "$(st_field "$(transfer 1)" result) $(st_field "$(transfer 1)" code)" "0 200"
st_check "3 redirects: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
probe --url "$base/redirect/4/Program.bin"
st_expect "4 redirects: transfer" "$(st_field "$(transfer 1)" result)" "47"

# 404 with a short body (300 bytes unless switched), announced by its length.
probe --url "$base/missing/Program.bin"
t1=$(transfer 1)
st_expect "404: transfer" "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)" \
    "0 404 300 300"
srv fault notfound_body=120
probe --url "$base/missing/Program.bin"
t1=$(transfer 1)
st_expect "404 body 120: transfer" "$(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)" \
    "404 120 120"

# No Content-Length: the body ends with the connection.
srv fault no_length=1
probe --url "$base/Program.bin"
t1=$(transfer 1)
st_expect "no length: transfer" "$(st_field "$t1" result) $(st_field "$t1" code) $(st_field "$t1" length) $(st_field "$t1" size)" \
    "0 200 -1 $size"
st_check "no length: file intact" cmp -s "$out" "$SRV_HTTP_DIR/Program.bin"
rm -f "$ST_TMP/wget.out"
st_check "no length: busybox wget" wget -q -O "$ST_TMP/wget.out" "$base/Program.bin"
st_check "no length: wget content" cmp -s "$ST_TMP/wget.out" "$SRV_HTTP_DIR/Program.bin"

# A throttled transfer takes at least size/rate seconds.
srv fault rate=400000
probe --url "$base/Program.bin"
t1=$(transfer 1)
st_expect "rate: transfer" "$(st_field "$t1" result) $(st_field "$t1" size)" "0 $size"
st_check "rate: lasted 2 s" seconds_at_least "$t1" 2

srv fault
st_done
