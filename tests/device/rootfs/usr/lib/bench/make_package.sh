#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds a signed firmware package from small images in one call, with update-pkg.
#
#   make_package.sh [--version INNER$SECOND$PUBLIC] [--compat NAME[$NAME...]] [--count N]
#                   [--key PRIVATE.pem | --unsigned] [--ec-key P256.pem] [--tool UPDATE_PKG]
#                   OUT INDEX=FILE[@FLASHOFFSET]...
#
# The bench builds test packages, also ones no device could install (an entry no role of
# the board uses, a data file as the package's updater): update-pkg gets --force, and
# --arch of the machine it runs on, so the bench's own updater is taken as the package's;
# with --overwrite a package made again replaces the one before.
#
# Defaults: version "V2.01.0002$bench$R1000P02" (newer than the bench's /.version,
# R1000P01), the compatibility list of the running board (first line of /proc/board_type,
# else the bench default BENCH-NVR12), the test key $BENCH_KEY (on the device
# /usr/lib/bench/keys/test_key.pem; /usr/lib/bench/keys/pub_key is its public half in the
# form of /.pub_key), update-pkg from the search path. --ec-key adds the ordered signature
# of that P-256 key (/usr/lib/bench/keys/test_key_p256.pem is the bench's). Output of update-pkg goes to
# standard error; the exit status is update-pkg's (2 bad input).
#
# On the device: bench_make_package OUT ... (lib.sh). On the host, before a boot:
#   tests/device/rootfs/usr/lib/bench/make_package.sh --tool build/tools/update-pkg \
#       --key build/tests/device/keys/test_key.pem /tmp/pkg/Program.bin 1=/tmp/uImage.bin
# and hand the package to a scenario with FILES /tmp/pkg/Program.bin=/tmp/Program.bin.
set -u
version='V2.01.0002$bench$R1000P02'
compat=$(head -n 1 /proc/board_type 2>/dev/null)
[ -n "$compat" ] || compat=BENCH-NVR12
key=${BENCH_KEY:-/usr/lib/bench/keys/test_key.pem}
tool=update-pkg
count=
sign=1
eckey=
while [ $# -gt 0 ]; do
    case $1 in
        --version) version=$2; shift ;;
        --compat) compat=$2; shift ;;
        --count) count=$2; shift ;;
        --key) key=$2; shift ;;
        --unsigned) sign= ;;
        --ec-key) eckey=$2; shift ;;
        --tool) tool=$2; shift ;;
        -*) echo "make_package: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -ge 2 ] || { sed -n '3,6s/^# \{0,1\}//p' "$0" >&2; exit 2; }
out=$1
shift
n=$#
for image in "$@"; do
    set -- "$@" --image "$image"
done
shift "$n"
[ -z "$count" ] || set -- --count "$count" "$@"
case $(uname -m) in
    x86_64) arch=x86-64 ;;
    *) arch=arm ;;
esac
"$tool" create -o "$out" --overwrite --version "$version" --compat "$compat" --arch "$arch" --force "$@" >&2 || exit $?
if [ -n "$sign" ]; then
    "$tool" sign "$out" --key "$key" >&2 || exit $?
fi
if [ -n "$eckey" ]; then
    "$tool" sign "$out" --ec-key "$eckey" >&2 || exit $?
fi
exit 0
