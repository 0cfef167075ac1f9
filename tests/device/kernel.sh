#!/bin/sh
# The kernel of the simulated device: Debian's linux-image-amd64, newest installed version
# that has its modules and its build tree.
#   kernel.sh version | vmlinuz | kbuild | modules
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
    *) echo "usage: kernel.sh version|vmlinuz|kbuild|modules" >&2; exit 2 ;;
esac
