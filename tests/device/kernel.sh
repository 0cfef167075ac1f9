#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The kernel of the simulated device: Debian's linux-image-amd64, newest installed version
# that has its modules and its build tree.
#   kernel.sh version | vmlinuz | kbuild | modules | vmlinux OUT
# "vmlinux OUT" unpacks the kernel from its xz-compressed boot image into the ELF file OUT:
# booted directly (PVH entry), it saves the emulator the slow decompression at every boot.
set -eu
kver=
for v in $(ls /boot/vmlinuz-* 2>/dev/null | sed 's|^/boot/vmlinuz-||' | sort -V); do
    [ -d "/lib/modules/$v/kernel/drivers/mtd" ] && kver=$v
done
[ -n "$kver" ] || { echo "kernel.sh: no Debian kernel with MTD modules in /boot" >&2; exit 1; }
case ${1:-version} in
    version) echo "$kver" ;;
    vmlinuz) echo "/boot/vmlinuz-$kver" ;;
    kbuild) echo "/lib/modules/$kver/build" ;;
    modules)
        # In load order; boot.sh loads them by these names.
        for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
                 netfs fscache 9pnet 9pnet_virtio 9p \
                 mtd mtd_blkdevs mtdblock mtdram bch nandcore nand nandsim \
                 jffs2 crc16 zstd_compress zstd ubi ubifs \
                 loop fat vfat nls_cp437 nls_ascii nls_utf8; do
            f=$(find "/lib/modules/$kver/kernel" -name "$m.ko*" | head -n 1)
            [ -n "$f" ] || { echo "kernel.sh: module $m missing" >&2; exit 1; }
            echo "$f"
        done ;;
    vmlinux)
        img=/boot/vmlinuz-$kver
        off=$(LC_ALL=C grep -obUaP '\xfd\x37\x7a\x58\x5a\x00' "$img" | head -n 1 | cut -d: -f1)
        [ -n "$off" ] || { echo "kernel.sh: no xz payload in $img" >&2; exit 1; }
        tail -c +$((off + 1)) "$img" | xz -dc > "$2.tmp" 2>/dev/null || true
        [ "$(head -c 4 "$2.tmp" | od -A n -t x1 | tr -d ' ')" = 7f454c46 ] ||
            { echo "kernel.sh: $img did not unpack to an ELF kernel" >&2; rm -f "$2.tmp"; exit 1; }
        mv "$2.tmp" "$2" ;;
    *) echo "usage: kernel.sh version|vmlinuz|kbuild|modules|vmlinux OUT" >&2; exit 2 ;;
esac
