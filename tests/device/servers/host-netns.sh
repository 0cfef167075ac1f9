#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a servers self-test scenario on the host, inside a private network
# namespace (its own loopback, nothing reachable from outside, no port of the
# host taken) and a private pid namespace (when this script is killed, every
# server it started goes with it), with the servers under a temporary SRV_BASE
# instead of /srv. Only servers and their clients run here, never the updater.
#
# usage: host-netns.sh BIN_DIR SERVICES SCRIPT
#   BIN_DIR   directory holding http_fault_server, http_probe, tftp_probe
#   SERVICES  servers to start first, e.g. "tftp" or "http fault" or all
#   SCRIPT    scenario script (busybox sh)
# Needs root (unshare -n -p). Exit status 77 (skipped) without it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
    [ $# -eq 3 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
    if [ "$(id -u)" -ne 0 ] || ! unshare -n -p -f true 2>/dev/null; then
        echo "host-netns: needs root and unshare -n -p; skipped"
        exit 77
    fi
    exec unshare -n -p -f --kill-child "$0" --inside "$@"
fi
shift
bin=$(cd "$1" && pwd)
services=$2
script=$3

ip link set lo up
base=$(mktemp -d /tmp/srv-netns.XXXXXX)
chmod 755 "$base"
mkdir -p "$base/bin" "$base/tmp"
for applet in tftp ftpget wget; do
    ln -s "$(command -v busybox)" "$base/bin/$applet"
done
export SRV_BASE="$base" SRV_LIB="$here/rootfs/usr/lib/servers" ST_TMP="$base/tmp"
export BENCH_LIB="$here/../rootfs/usr/lib/bench"
export PATH="$base/bin:$bin:$SRV_LIB:/usr/sbin:/usr/bin:/sbin:/bin"

rc=0
# shellcheck disable=SC2086
busybox sh "$SRV_LIB/srv.sh" start $services || rc=$?
if [ $rc -eq 0 ]; then
    busybox sh "$script" || rc=$?
fi
busybox sh "$SRV_LIB/srv.sh" stop || true
rm -rf "$base"
exit $rc
