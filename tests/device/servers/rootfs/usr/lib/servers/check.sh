# SPDX-License-Identifier: Apache-2.0
# Helpers for the servers' self-test scenarios (sourced; busybox sh).
SRV_LIB=${SRV_LIB:-/usr/lib/servers}
. "$SRV_LIB/servers.env"
ST_TMP=${ST_TMP:-/tmp}

# The assertions are the bench's (expect_eq, expect_ok, expect_fail, expect_grep,
# wait_until ...): /usr/lib/bench/expect.sh on the device, the source tree's copy on the
# host (host-netns.sh sets BENCH_LIB). A failure shows the servers' logs.
. "${BENCH_LIB:-/usr/lib/bench}/expect.sh"
EXPECT_ON_FAIL=st_show_logs

# st_make_file PATH BYTES: a file of pseudo-random bytes, readable by the servers.
st_make_file() {
    mkdir -p "$(dirname "$1")"
    head -c "$2" /dev/urandom >"$1" && chmod 644 "$1"
}

# st_field LINE KEY: the value of KEY=VALUE in an http_probe line.
st_field() {
    echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# st_slice FILE OFFSET COUNT: prints those bytes of FILE.
st_slice() {
    tail -c +"$(($2 + 1))" "$1" | head -c "$3"
}

st_server_running() {
    "$SRV_LIB/srv.sh" status "$1" >/dev/null
}

# The servers' output and logs, shown when an assertion fails.
st_show_logs() {
    for f in "$SRV_RUN"/*.out "$SRV_RUN"/*.log; do
        [ -s "$f" ] || continue
        echo "--- $f"
        tail -n 30 "$f"
    done
}
