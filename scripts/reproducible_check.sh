#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Two builds of this tree in different directories (different path lengths, with debug
# information) must give byte-identical stripped programs.
#
#   reproducible_check.sh WORKDIR [--against BUILD] [CMAKE_ARGS...]
#
# Builds update and update-pkg in WORKDIR/one and WORKDIR/second/build-tree, or, with
# --against, once in WORKDIR/second/build-tree and compares with the programs of BUILD
# (which must have been configured with the same CMAKE_ARGS).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
shift
one=$work/one
if [ "${1:-}" = "--against" ]; then
    one=$2
    shift 2
fi
two=$work/second/build-tree
rm -rf "$work"
mkdir -p "$work"
for dir in "$one" "$two"; do
    [ "$dir" = "$one" ] && [ "$one" != "$work/one" ] && continue
    cmake -S "$top" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target update update-pkg >/dev/null
done
status=0
for program in update tools/update-pkg; do
    strip -o "$work/a" "$one/$program"
    strip -o "$work/b" "$two/$program"
    if cmp -s "$work/a" "$work/b"; then
        echo "reproducible: $(basename "$program") of $one and $two identical after strip" \
             "($(stat -c %s "$work/a") bytes, sha256 $(sha256sum <"$work/a" | cut -c1-16)...)"
    else
        echo "FAIL: $(basename "$program") differs between $one and $two after strip" >&2
        cmp "$work/a" "$work/b" | head -3 >&2 || true
        status=1
    fi
done
exit $status
