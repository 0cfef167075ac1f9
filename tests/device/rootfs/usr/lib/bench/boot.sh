#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Boot of the simulated recorder, run by process 1 (/init). It brings up the host share,
# the flash of the chosen board, the board files, the fixtures, the recorder's processes and
# the requested services, runs the scenario and brings its results back to the host.
# When it ends, process 1 powers the machine off.
. /usr/lib/bench/lib.sh
set -u
kv=$(uname -r)
M=/lib/modules/$kv

say() { echo "bench: $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
load() {  # load MODULE [PARAMS...]; a module the kernel has built in is there already
    m=$1; shift
    if [ ! -e "$M/$m.ko" ] && grep -q "/$m\.ko\$" "$M/modules.builtin" 2>/dev/null; then
        return 0
    fi
    insmod "$M/$m.ko" "$@" || say "cannot load $m"
}

# The host share: virtio over PCI on the PC, over MMIO on the ARM virt board.
case $(uname -m) in
    arm*) transport=virtio_mmio ;;
    *) transport="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci" ;;
esac
for m in $transport netfs fscache 9pnet 9pnet_virtio 9p; do
    load $m
done
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=none bench /bench; then
    say "no host share; nothing to run"
    exit 1
fi
mkdir -p "$BENCH_OUT"
say "host share mounted after $(uptime_s) s"

BOARD=nor BADBLOCKS= SERVICES= FILL= RUNTIME= FLASH_APPLETS= USB_STICK= SCENARIO= SCENARIO_ARGS=
DUMPS=
[ -f "$BENCH_IN/board.conf" ] && . "$BENCH_IN/board.conf"

# Flash. Partitions are added on the whole-chip master in the order of the board's table,
# so that /dev/mtd0 is the chip and /dev/mtd1.. the partitions.
K=1024
add_parts() {  # add_parts mtdpart|boardsim NAME:OFFSET_KIB:SIZE_KIB...
    how=$1; shift
    for p in "$@"; do
        name=${p%%:*} rest=${p#*:}
        ofs=$((${rest%%:*} * K)) size=$((${rest#*:} * K))
        if [ "$how" = mtdpart ]; then
            mtdpart add /dev/mtd0 "$name" $ofs $size
        else
            echo "$name $ofs $size" > /proc/boardsim/mtdpart
        fi || say "adding partition $name failed"
    done
}
load mtd
load mtd_blkdevs
load mtdblock
load boardsim
case $BOARD in
    nor)  # board 12: 16 MiB NOR, 64 KiB erase blocks
        load mtdram total_size=16384 erase_size=64
        add_parts mtdpart uboot:0:320 env:320:64 config:384:384 kernel:768:1920 program:2688:13120 \
                  panic:15808:128 backenv:16256:64
        FILL=${FILL:-pattern} ;;
    faultnor)  # board 12 on the bench's fault MTD device: chip timing and a power switch
        # (bench_chip); it registers first, so it is /dev/mtd0, and starts with the pattern.
        echo "size=16777216 erasesize=65536" > /proc/boardsim/faultmtd || say "cannot make the fault chip"
        add_parts mtdpart uboot:0:320 env:320:64 config:384:384 kernel:768:1920 program:2688:13120 \
                  panic:15808:128 backenv:16256:64 ;;
    nand)  # board 13: 256 MiB NAND, 128 KiB blocks, 2 KiB pages
        bb=$(echo $BADBLOCKS | tr ' ' ',')
        load bch
        load nandcore
        load nand
        load nandsim first_id_byte=0x20 second_id_byte=0xaa third_id_byte=0x00 \
             fourth_id_byte=0x15 ${bb:+badblocks=$bb}
        # nandsim registers its chip as a partition, on which mtdpart is refused.
        add_parts boardsim uboot:2816:768 env:4864:512 config:6912:16384 kernel:23296:8192 \
                  program:34304:96768 panic:32000:1024 backenv:31488:512
        FILL=${FILL:-erased} ;;
    *) say "unknown board $BOARD" ;;
esac
say "flash of board $BOARD ready after $(uptime_s) s"
[ "$FILL" = pattern ] && flash_pattern --fill /dev/mtd0 && say "flash filled with the pattern after $(uptime_s) s"

# The configuration partition (mtd3) mounted on /var/runtime, as on a recorder, when asked:
# jffs2 on its block device, or a UBI volume "ubi1_0" with ubifs.
case $RUNTIME in
    jffs2)
        flash_erase -q -j /dev/mtd3 0 0
        load jffs2
        mount -t jffs2 /dev/mtdblock3 /var/runtime || say "cannot mount jffs2 on /var/runtime" ;;
    ubifs)
        flash_erase -q /dev/mtd3 0 0
        load ubi
        load crc16
        load zstd_compress
        load zstd
        load deflate
        load ubifs
        { ubiattach -d 1 -m 3 && ubimkvol /dev/ubi1 -N runtime -m; } > /dev/null &&
            mount -t ubifs ubi1_0 /var/runtime || say "cannot mount ubifs on /var/runtime" ;;
    '') ;;
    *) say "unknown runtime file system $RUNTIME" ;;
esac

# Board files: defaults, then what the scenario set (in/board/<path>), then removals.
apply_tree() {  # every file DIR/<path> becomes the content of the board file <path>
    [ -d "$1" ] || return 0
    (cd "$1" && find . -type f) | while read -r f; do
        p=${f#.}
        case $p in
            /proc/mounts) cat "$1/$f" > /proc/boardsim/mounts ;;
            *) mkdir -p "$(dirname "$p")"; cat "$1/$f" > "$p" ;;
        esac
    done
}
apply_tree /usr/lib/bench/defaults
apply_tree "$BENCH_IN/board"
[ -f "$BENCH_IN/unset" ] && while read -r p; do [ -n "$p" ] && rm -f "$p"; done < "$BENCH_IN/unset"

# The board busybox's flashcp and flash_eraseall applets, which Debian's busybox lacks, when
# asked: the doubles take the place of /bin/busybox and run Debian's for everything else.
if [ -n "$FLASH_APPLETS" ]; then
    cp /bin/busybox /usr/lib/bench/busybox
    cp /usr/lib/bench/tool_double /bin/busybox.new
    mv /bin/busybox.new /bin/busybox
fi

# A USB stick with a FAT file system on /mnt/usb, when asked (fixtures below /mnt/usb land
# on it): a package there does not lie in RAM.
if [ -n "$USB_STICK" ]; then
    for m in loop fat vfat nls_cp437 nls_ascii nls_utf8; do load $m; done
    dd if=/dev/zero of=/var/bench/usb.img bs=1M count=0 seek=$USB_STICK 2>/dev/null
    losetup /dev/loop0 /var/bench/usb.img && mkdosfs -n USB /dev/loop0 > /dev/null &&
        mount -t vfat /dev/loop0 /mnt/usb || say "cannot make the USB stick"
fi

# Fixtures.
[ -d "$BENCH_IN/root" ] && cp -a "$BENCH_IN/root/." /

# The network: loopback only.
ip link set lo up

# The recorder's application processes.
/usr/bin/daemon < /dev/null > /dev/null 2>&1 &
/usr/bin/core < /dev/null > /dev/null 2>&1 &

# Boot services: /etc/init.d/S<nn><name>, only those the scenario asked for.
for s in /etc/init.d/S*; do
    [ -x "$s" ] || continue
    name=$(basename "$s" | sed 's/^S[0-9]*//')
    case " $SERVICES " in
        *" all "*|*" $name "*) ;;
        *) continue ;;
    esac
    say "starting $name"
    timeout 20 "$s" start || say "service $name failed to start"
done

say "device ready after $(uptime_s) s"
echo "$(uptime_s)" > "$BENCH_OUT/ready_uptime"

# The scenario.
status=0
if [ "$SCENARIO" = interactive ]; then
    say "interactive shell; leave it with exit (the results are collected then)"
    (cd /tmp && exec setsid cttyhack sh -c '. /usr/lib/bench/lib.sh; exec sh -i') < /dev/console > /dev/console 2>&1
elif [ -n "$SCENARIO" ]; then
    say "running scenario $SCENARIO"
    set -o pipefail
    (
        cd /tmp
        if [ -d "$BENCH_IN/lib" ]; then export LD_LIBRARY_PATH=$BENCH_IN/lib; fi
        case $SCENARIO in
            *.sh) exec sh -c '. /usr/lib/bench/lib.sh; . "$0"' "$SCENARIO" $SCENARIO_ARGS ;;
            *) exec "$SCENARIO" $SCENARIO_ARGS ;;
        esac
    ) < /dev/null 2>&1 | tee "$BENCH_OUT/scenario.log"
    status=$?
    set +o pipefail
    say "scenario ended with status $status after $(uptime_s) s"
fi

# Results.
o=$BENCH_OUT
for f in /var/log/update.log /tmp/update_rate.log /tmp/download_stat.log \
         /var/runtime/log/update_record.log "$BENCH/journal"; do
    [ -f "$f" ] && cp "$f" "$o/"
done
mkdir -p "$o/tmp"
for f in /tmp/*.log /tmp/psResult; do [ -f "$f" ] && cp "$f" "$o/tmp/"; done
bench_reboots > "$o/reboots.log"
bench_nvram > "$o/nvram.log"
cat /proc/mtd > "$o/proc_mtd"
ps > "$o/ps.txt"
for d in loadtools flash_tool ubi; do
    [ -d "$BENCH/$d" ] && cp -a "$BENCH/$d" "$o/"
done
for d in $DUMPS; do
    bench_dump "$d" "$o/$d.bin" || say "cannot dump $d"
done
echo "$status" > "$o/status"
sync
umount /bench
