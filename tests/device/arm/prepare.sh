#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The ARM board of the simulated device: Debian's armmp kernel, its headers and the armhf
# userland, fetched with "apt-get download" and unpacked below DIR (never into the host's
# /boot or /lib/modules).
#
#   prepare.sh DIR                 fetch and unpack (again only when packages.txt changed)
#   prepare.sh DIR version         kernel release (6.1.0-N-armmp)
#   prepare.sh DIR modules         the kernel's modules the bench loads (not those built in)
#   prepare.sh DIR kmod SRC OUT    builds the board modules of SRC (tests/device/kmod: every
#                                  file of it, its Kbuild) and the kernel's own mtdram driver,
#                                  which armmp does not ship, into OUT
#
# Below DIR: debs/ the packages, root/ all of them unpacked (kernel and modules, headers,
# busybox, mtd-utils, the servers and the libraries the host has no armhf build of),
# src/mtdram.c from linux-source, uImage the kernel for QEMU's virt board, kver.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
cmd=${2:-fetch}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# download: the packages of packages.txt ($want) and the kernel's, into debs/; sets abi
# (6.1.0-N) and series (6.1). The kernel's ABI is the armmp meta package's; headers and
# source are of the same series.
download() {
    local image p pkgs
    image=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:armhf$/, "", $2); print $2; exit }')
    if [ -z "$image" ]; then
        echo "prepare: no armhf kernel package (is the armhf architecture added and apt-get update run?)" >&2
        return 1
    fi
    abi=${image#linux-image-}
    abi=${abi%-armmp}
    series=$(echo "$abi" | cut -d. -f1-2)
    pkgs=("$image:armhf" "linux-headers-$abi-armmp:armhf" "linux-headers-$abi-common"
          "linux-source-$series")
    for p in $want; do pkgs+=("$p:armhf"); done
    (cd "$dir/debs" && apt-get download -q "${pkgs[@]}") >&2
}

fetch() {
    local stamp=$dir/prepared want key
    want=$(sed -e 's/#.*//' "$here/packages.txt" | tr -s ' \t' '\n' | grep -v '^$' | sort)
    key="$want $(md5sum < "$here/prepare.sh")"
    if [ -f "$stamp" ] && [ -f "$dir/uImage" ] && [ "$(cat "$stamp")" = "$key" ]; then
        return 0
    fi
    rm -rf "$dir/debs" "$dir/root" "$dir/src" "$dir/uImage" "$stamp"
    mkdir -p "$dir/debs" "$dir/root" "$dir/src"
    # apt's download user must be able to write there.
    chmod 777 "$dir/debs"
    # Package lists older than the archive name versions it no longer has: fetch them once.
    local abi series
    if ! download; then
        echo "prepare: download failed; updating the package lists and trying again" >&2
        rm -f "$dir"/debs/*.deb
        apt-get update -q >&2
        download
    fi
    for d in "$dir"/debs/*.deb; do
        case $(basename "$d") in linux-source-*) continue ;; esac
        dpkg-deb -x "$d" "$dir/root"
    done
    # mtdram from the kernel's source tarball (only that file is unpacked).
    dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-"$series"_*.deb |
        tar -xO --wildcards "*/linux-source-$series.tar.xz" | xz -dc |
        tar -x -C "$dir/src" --strip-components=4 "linux-source-$series/drivers/mtd/devices/mtdram.c"
    [ -s "$dir/src/mtdram.c" ] || { echo "prepare: mtdram.c not found in linux-source-$series" >&2; exit 1; }
    local kver=$abi-armmp
    echo "$kver" > "$dir/kver"
    # The headers name the common tree by its absolute /usr/src path and reach the host's
    # kbuild programs (linux-kbuild-<series>, from linux-headers-amd64) through ../../lib.
    sed -i "s|/usr/src/linux-headers-$abi-common|$dir/root/usr/src/linux-headers-$abi-common|" \
        "$dir/root/usr/src/linux-headers-$kver/Makefile"
    mkdir -p "$dir/root/usr/lib"
    ln -sfn "/usr/lib/linux-kbuild-$series" "$dir/root/usr/lib/linux-kbuild-$series"
    [ -d "/usr/lib/linux-kbuild-$series/scripts" ] ||
        { echo "prepare: /usr/lib/linux-kbuild-$series missing (linux-headers-amd64)" >&2; exit 1; }
    # The kernel as QEMU's virt board boots it fastest: the zImage's xz payload unpacked
    # (the emulated decompressor costs seconds), wrapped as a uImage at the load address.
    local img=$dir/root/boot/vmlinuz-$kver off ok=
    for off in $(LC_ALL=C grep -obUaP '\xfd\x37\x7a\x58\x5a\x00' "$img" | cut -d: -f1); do
        if tail -c +$((off + 1)) "$img" | xz -dc --single-stream > "$dir/Image" 2>/dev/null &&
           [ -s "$dir/Image" ]; then
            ok=1
            break
        fi
    done
    [ -n "$ok" ] || { echo "prepare: no xz payload in $img" >&2; exit 1; }
    mkimage -A arm -O linux -T kernel -C none -a 0x40208000 -e 0x40208000 -n "$kver" \
        -d "$dir/Image" "$dir/uImage" > /dev/null
    rm -f "$dir/Image"
    echo "$key" > "$stamp"
}

case $cmd in
    fetch) fetch ;;
    version) cat "$dir/kver" ;;
    modules)
        # The modules boot.sh loads, in its order; armmp has the MTD core, NAND, BCH and
        # more built in (modules.builtin), and reaches the share over virtio-mmio.
        kver=$(cat "$dir/kver")
        mods=$dir/root/lib/modules/$kver
        for m in virtio_mmio netfs fscache 9pnet 9pnet_virtio 9p \
                 mtd mtd_blkdevs mtdblock bch nandcore nand nandsim \
                 jffs2 crc16 zstd_compress zstd deflate ubi ubifs \
                 loop fat vfat nls_cp437 nls_ascii nls_utf8; do
            f=$(find "$mods/kernel" -name "$m.ko" | head -n 1)
            if [ -n "$f" ]; then
                echo "$f"
            elif ! grep -q "/$m\.ko\$" "$mods/modules.builtin"; then
                echo "prepare: armmp module $m missing" >&2
                exit 1
            fi
        done ;;
    kmod)
        src=$3 out=$4
        kver=$(cat "$dir/kver")
        rm -rf "$out"
        mkdir -p "$out"
        cp "$src"/* "$out/"
        cp "$dir/src/mtdram.c" "$out/mtdram.c"
        # mtdram's size defaults come from the kernel configuration; the bench always
        # passes total_size and erase_size.
        {
            echo "obj-m += mtdram.o"
            echo "CFLAGS_mtdram.o := -DCONFIG_MTDRAM_TOTAL_SIZE=4096 -DCONFIG_MTDRAM_ERASE_SIZE=128"
        } >> "$out/Kbuild"
        make -s -C "$dir/root/usr/src/linux-headers-$kver" M="$out" ARCH=arm \
            CROSS_COMPILE=arm-linux-gnueabihf- modules ;;
    *) echo "usage: prepare.sh DIR [fetch|version|modules|kmod SRC OUT]" >&2; exit 2 ;;
esac
