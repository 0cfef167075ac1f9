#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The shared libraries of armhf programs, without running them (ldd cannot on this host):
# follows DT_NEEDED recursively through the ARM board's unpacked packages, the host's armhf
# multiarch libraries and the cross toolchain's C library.
#
#   elf_libs.sh ARM_DIR FILE...   prints the host path of every library needed, one a line,
#                                 the dynamic loader included; fails on a library not found
# ARM_DIR is the directory prepare.sh filled. Static programs and non-ELF files need nothing.
set -euo pipefail
arm=$1
shift
dirs=("$arm/root/lib/arm-linux-gnueabihf" "$arm/root/usr/lib/arm-linux-gnueabihf"
      /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /usr/arm-linux-gnueabihf/lib)
declare -A seen=()
queue=("$@")
status=0
while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    [ "$(head -c 4 "$f" 2>/dev/null | od -A n -t x1 | tr -d ' ')" = 7f454c46 ] || continue
    while read -r lib; do
        [ -n "$lib" ] && [ -z "${seen[$lib]:-}" ] || continue
        seen[$lib]=1
        found=
        for d in "${dirs[@]}"; do
            if [ -e "$d/$lib" ]; then found=$d/$lib; break; fi
        done
        if [ -z "$found" ]; then
            echo "elf_libs: $lib (needed by $f) not found; add its package to tests/device/arm/packages.txt" >&2
            status=1
            continue
        fi
        echo "$found"
        queue+=("$found")
    done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
exit $status
