#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The board's C library may be uClibc: the updater must call nothing that only glibc
# has. Lists every such function among the undefined dynamic symbols of PROGRAM.
#
#   libc_calls.sh NM PROGRAM
#
# The names are glibc additions that uClibc-ng does not provide (strerror_r, for one,
# serves where strerrordesc_np would).
set -eu
nm=$1
program=$2
glibc_only='strerrordesc_np strerrorname_np sigabbrev_np sigdescr_np mallinfo2 close_range closefrom
pidfd_open pidfd_send_signal pidfd_getfd'

symbols=$("$nm" -D --undefined-only "$program" | awk '{ print $NF }' | sed 's/@.*//') || exit 1
[ -n "$symbols" ] || { echo "FAIL: no undefined symbols read from $program" >&2; exit 1; }
found=
for name in $glibc_only; do
    if printf '%s\n' "$symbols" | grep -qx "$name"; then
        found="$found $name"
    fi
done
if [ -n "$found" ]; then
    echo "FAIL: $program calls glibc-only functions:$found" >&2
    exit 1
fi
echo "libc calls: $(printf '%s\n' "$symbols" | wc -l) undefined symbols, none glibc-only"
