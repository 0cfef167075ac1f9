# Helpers for the servers' self-test scenarios (sourced; busybox sh).
SRV_LIB=${SRV_LIB:-/usr/lib/servers}
. "$SRV_LIB/servers.env"
ST_TMP=${ST_TMP:-/tmp}
ST_FAILED=0

st_fail() {
    echo "FAIL: $*"
    ST_FAILED=1
}

# st_check DESCRIPTION COMMAND...: runs COMMAND, records a failure when it fails.
st_check() {
    what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        st_fail "$what"
    fi
}

# st_expect DESCRIPTION ACTUAL EXPECTED
st_expect() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        st_fail "$1: got '$2', expected '$3'"
    fi
}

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

st_done() {
    if [ "$ST_FAILED" -ne 0 ]; then
        for f in "$SRV_RUN"/*.out "$SRV_RUN"/*.log; do
            [ -s "$f" ] || continue
            echo "--- $f"
            tail -n 30 "$f"
        done
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
