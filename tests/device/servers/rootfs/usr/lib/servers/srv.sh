#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Starts and stops the device's protocol servers, all bound to 127.0.0.1:
#   tftp       tftpd-hpa          udp 69, serves $SRV_TFTP_DIR, negotiates blksize
#   ftp        pure-ftpd          tcp 21, virtual user $SRV_FTP_USER, serves $SRV_FTP_DIR
#   http       nginx              tcp 80, serves $SRV_HTTP_DIR (reference for byte ranges)
#   httpfault  http_fault_server  tcp 8080, serves $SRV_HTTP_DIR with switchable faults
#
# usage: srv.sh start NAME...|all      start (a running server is left alone)
#        srv.sh stop [NAME...|all]     stop (default all)
#        srv.sh restart NAME...|all
#        srv.sh status [NAME...|all]   exit 0 when every named server runs
#        srv.sh fault [KEY=VALUE...]   set the fault switches (none: clear them)
#        srv.sh ftp-user USER PASS     add or replace an FTP account
#
# Served files must be readable by "nobody" (tftpd-hpa and the FTP account run
# as nobody); "start" makes the served trees readable, files added later keep
# their own modes. Logs and pid files are in $SRV_RUN.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/servers.env"

ALL="tftp ftp http httpfault"

log() { echo "srv: $*" >&2; }

# 0 when a server with a live pid file runs.
running() {
    pidfile=$SRV_RUN/$1.pid
    [ -s "$pidfile" ] || return 1
    pid=$(cat "$pidfile" 2>/dev/null)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# Waits until 127.0.0.1:PORT is bound (tcp: listening) per /proc/net.
wait_bound() {
    proto=$1 port=$2 pid=$3
    hex=$(printf '0100007F:%04X' "$port")
    state=0A
    [ "$proto" = udp ] && state=07
    i=0
    while [ $i -lt 100 ]; do
        if awk -v a="$hex" -v s="$state" '$2 == a && $4 == s { f = 1 } END { exit !f }' \
            "/proc/net/$proto" 2>/dev/null; then
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            return 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

ensure_accounts() {
    [ -w /etc ] || return 0
    [ -n "$SRV_BASE" ] && return 0
    grep -q '^root:' /etc/passwd 2>/dev/null || echo 'root:x:0:0:root:/root:/bin/sh' >>/etc/passwd
    grep -q '^root:' /etc/group 2>/dev/null || echo 'root:x:0:' >>/etc/group
    grep -q '^nobody:' /etc/passwd 2>/dev/null ||
        echo 'nobody:x:65534:65534:nobody:/nonexistent:/bin/false' >>/etc/passwd
    grep -q '^nogroup:' /etc/group 2>/dev/null || echo 'nogroup:x:65534:' >>/etc/group
}

prepare_dir() {
    mkdir -p "$1" && chmod 755 "$1" && chmod -R a+rX "$1"
}

# start_bg NAME PROTO PORT CMD...: runs CMD in the background, records its pid.
start_bg() {
    name=$1 proto=$2 port=$3
    shift 3
    "$@" >>"$SRV_RUN/$name.out" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$SRV_RUN/$name.pid"
    if wait_bound "$proto" "$port" "$pid"; then
        log "$name up (pid $pid, $proto $SRV_ADDR:$port)"
        return 0
    fi
    log "$name failed to start:"
    tail -n 20 "$SRV_RUN/$name.out" >&2
    kill "$pid" 2>/dev/null
    rm -f "$SRV_RUN/$name.pid"
    return 1
}

start_tftp() {
    prepare_dir "$SRV_TFTP_DIR"
    # tftpd-hpa's address check fails when loopback holds 127.0.0.1 alone.
    ip addr show dev lo 2>/dev/null | grep -q '127\.0\.0\.2/' || ip addr add 127.0.0.2/8 dev lo 2>/dev/null
    start_bg tftp udp "$SRV_TFTP_PORT" \
        in.tftpd -L -s -a "$SRV_ADDR:$SRV_TFTP_PORT" -u nobody "$SRV_TFTP_DIR"
}

# ftp_user USER PASS: writes the account with a SHA-512 crypt hash (logins in
# milliseconds; pure-pw's default argon2 hash costs seconds per login).
ftp_user() {
    user=$1 pass=$2
    case $user in *:* | '') log "bad FTP user name"; return 1 ;; esac
    hash=$(busybox mkpasswd -m sha512 "$pass") || return 1
    passwd=$SRV_RUN/pureftpd.passwd
    touch "$passwd"
    grep -v "^$user:" "$passwd" >"$passwd.new"
    echo "$user:$hash:65534:65534::$SRV_FTP_DIR/./::::::::::::" >>"$passwd.new"
    mv "$passwd.new" "$passwd"
    chmod 600 "$passwd"
    pure-pw mkdb "$SRV_RUN/pureftpd.pdb" -f "$passwd" >/dev/null
}

start_ftp() {
    prepare_dir "$SRV_FTP_DIR"
    [ -s "$SRV_RUN/pureftpd.pdb" ] || ftp_user "$SRV_FTP_USER" "$SRV_FTP_PASS" || return 1
    start_bg ftp tcp "$SRV_FTP_PORT" \
        pure-ftpd -l "puredb:$SRV_RUN/pureftpd.pdb" -S "$SRV_ADDR,$SRV_FTP_PORT" -E -H -A \
        -p "$SRV_FTP_PASSIVE"
}

start_http() {
    prepare_dir "$SRV_HTTP_DIR"
    prefix=$SRV_RUN/nginx
    mkdir -p "$prefix/tmp"
    cat >"$prefix/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
user nobody nogroup;
pid $prefix/nginx.pid;
error_log $SRV_RUN/nginx-error.log;
events { worker_connections 64; }
http {
    access_log $SRV_RUN/nginx-access.log;
    client_body_temp_path $prefix/tmp/body;
    proxy_temp_path $prefix/tmp/proxy;
    fastcgi_temp_path $prefix/tmp/fastcgi;
    uwsgi_temp_path $prefix/tmp/uwsgi;
    scgi_temp_path $prefix/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    server {
        listen $SRV_ADDR:$SRV_HTTP_PORT;
        root $SRV_HTTP_DIR;
        location / { }
    }
}
EOF
    start_bg http tcp "$SRV_HTTP_PORT" nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$SRV_RUN/nginx-error.log"
}

start_httpfault() {
    prepare_dir "$SRV_HTTP_DIR"
    start_bg httpfault tcp "$SRV_FAULT_PORT" http_fault_server --root "$SRV_HTTP_DIR" \
        --listen "$SRV_ADDR:$SRV_FAULT_PORT" --control "$SRV_FAULT_CONTROL" --log "$SRV_FAULT_LOG"
}

stop_one() {
    pidfile=$SRV_RUN/$1.pid
    if ! running "$1"; then
        rm -f "$pidfile"
        return 0
    fi
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 30 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    rm -f "$pidfile"
    log "$1 stopped"
}

names() {
    if [ $# -eq 0 ] || [ "$1" = all ]; then
        echo $ALL
        return
    fi
    for n in "$@"; do
        case " $ALL " in
        *" $n "*) echo "$n" ;;
        *) log "unknown server '$n' (known: $ALL)"; echo "?" ;;
        esac
    done
}

cmd=$1
[ $# -gt 0 ] && shift
mkdir -p "$SRV_RUN"
rc=0
case $cmd in
start)
    [ $# -gt 0 ] || { log "start what? ($ALL, all)"; exit 2; }
    ensure_accounts
    for n in $(names "$@"); do
        [ "$n" = "?" ] && { rc=2; continue; }
        running "$n" && continue
        "start_$n" || rc=1
    done
    ;;
stop)
    for n in $(names "$@"); do
        [ "$n" = "?" ] && { rc=2; continue; }
        stop_one "$n"
    done
    ;;
restart)
    "$0" stop "$@" && "$0" start "$@"
    rc=$?
    ;;
status)
    for n in $(names "$@"); do
        if [ "$n" != "?" ] && running "$n"; then
            echo "$n running (pid $(cat "$SRV_RUN/$n.pid"))"
        else
            echo "$n stopped"
            rc=1
        fi
    done
    ;;
fault)
    : >"$SRV_FAULT_CONTROL.new"
    for kv in "$@"; do
        echo "$kv" >>"$SRV_FAULT_CONTROL.new"
    done
    mv "$SRV_FAULT_CONTROL.new" "$SRV_FAULT_CONTROL"
    ;;
ftp-user)
    [ $# -eq 2 ] || { log "usage: srv.sh ftp-user USER PASS"; exit 2; }
    ftp_user "$1" "$2" || rc=1
    ;;
*)
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    rc=2
    ;;
esac
exit $rc
