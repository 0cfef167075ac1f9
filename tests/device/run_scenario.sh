#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Boots a fresh simulated device, runs one scenario in it and checks the result.
#
#   run_scenario.sh --rootfs CPIO --work DIR (--script FILE | --gtest PROGRAM | --idle | --shell)
#                   [--board nor|nand|faultnor] [--badblocks "N..."] [--fill pattern|erased]
#                   [--runtime jffs2|ubifs] [--flash-applets] [--usb-stick MIB]
#                   [--services "NAME..."] [--file HOST=DEVICE]... [--set PATH=TEXT]...
#                   [--unset PATH]... [--dump mtdN]... [--host-check FILE]
#                   [--timeout SECONDS] [--quiet] [--arch arm [--arm-dir DIR] [--gtest-map FROM=TO]]
#                   [--smp CPUS] [--live] [-- ARGS...]
#
# DIR is emptied and shared with the device: DIR/in holds what the device gets (board.conf,
# the scenario, fixtures under in/root, board files under in/board), DIR/out what it brings
# back (update.log, update_rate.log, journal, reboots.log, nvram.log, mtdN.bin dumps,
# scenario.log, status); DIR/console.log is the serial console. A --set TEXT gets a line
# end appended; printf escapes (\n, \t) in it are expanded. A --host-check runs on the host
# afterwards as "bash FILE DIR/out", with BENCH_FLASH_PATTERN naming the host's pattern
# generator ("$BENCH_FLASH_PATTERN" --print START LENGTH). Exit status 0 when the scenario
# (and the check) passed.
#
# --arch arm boots the ARM board instead (qemu-system-arm -M virt, Debian's armmp kernel):
# CPIO is then the ARM device root (build/tests/device/arm/device_root.cpio, the uImage
# beside it) and a --gtest PROGRAM its armhf build; --arm-dir names the tree
# arm/prepare.sh filled (default: arm/ beside the device root), whose libraries a
# --gtest program gets; --gtest-map FROM=TO takes the --gtest PROGRAM, and a --file that
# is an x86-64 program, from directory TO where its path starts with FROM (the host
# build's program names its armhf build's).
# --smp gives the emulated machine that many CPUs (default 1).
# --live shows the console on standard output as it runs (it is still kept in
# DIR/console.log); the scenario's output is part of it, so it is not shown again.
# BENCH_FLASH_PATTERN is the host's pattern generator: the
# flash_pattern beside CPIO, else the one in the directory above.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

rootfs= work= script= gtest= idle= shell= board=nor badblocks= fill= runtime= flash_applets= usb= services=
timeout=120 quiet= arch= armdir= gtest_map= smp=1 live=
host_check=
files=() sets=() unsets=() dumps=() args=()
while [ $# -gt 0 ]; do
    case $1 in
        --rootfs) rootfs=$2; shift ;;
        --work) work=$2; shift ;;
        --script) script=$2; shift ;;
        --gtest) gtest=$2; shift ;;
        --idle) idle=1 ;;
        --shell) shell=1 ;;
        --board) board=$2; shift ;;
        --badblocks) badblocks=$2; shift ;;
        --fill) fill=$2; shift ;;
        --runtime) runtime=$2; shift ;;
        --flash-applets) flash_applets=1 ;;
        --usb-stick) usb=$2; shift ;;
        --services) services=$2; shift ;;
        --file) files+=("$2"); shift ;;
        --set) sets+=("$2"); shift ;;
        --unset) unsets+=("$2"); shift ;;
        --dump) dumps+=("$2"); shift ;;
        --host-check) host_check=$2; shift ;;
        --timeout) timeout=$2; shift ;;
        --quiet) quiet=1 ;;
        --live) live=1 ;;
        --arch) arch=$2; shift ;;
        --arm-dir) armdir=$2; shift ;;
        --gtest-map) gtest_map=$2; shift ;;
        --smp) smp=$2; shift ;;
        --) shift; args=("$@"); break ;;
        *) echo "run_scenario: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$rootfs" ] && [ -n "$work" ] || { echo "run_scenario: --rootfs and --work are required" >&2; exit 2; }
[ -f "$rootfs" ] || { echo "run_scenario: no device root $rootfs (build the target device_rootfs)" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/in" "$work/out"
in=$work/in

scenario=
if [ -n "$script" ]; then
    cp "$script" "$in/scenario.sh"
    scenario=/bench/in/scenario.sh
elif [ -n "$gtest" ]; then
    if [ -n "$gtest_map" ]; then
        from=${gtest_map%%=*} to=${gtest_map#*=}
        case $gtest in "$from"/*) gtest=$to${gtest#"$from"} ;; esac
    fi
    [ -f "$gtest" ] || { echo "run_scenario: no program $gtest" >&2; exit 2; }
    name=$(basename "$gtest")
    cp "$gtest" "$in/$name"
    mkdir -p "$in/lib"
    if [ "$arch" = arm ]; then
        "$here/arm/elf_libs.sh" "${armdir:-$(dirname "$rootfs")/arm}" "$gtest" |
            while read -r lib; do cp -L "$lib" "$in/lib/"; done
    else
        ldd "$gtest" | awk '/=> \//{print $3}' | while read -r lib; do cp -L "$lib" "$in/lib/"; done
    fi
    scenario=/bench/in/$name
elif [ -n "$shell" ]; then
    scenario=interactive
elif [ -z "$idle" ]; then
    echo "run_scenario: one of --script, --gtest, --idle or --shell is required" >&2
    exit 2
fi

for f in "${files[@]+"${files[@]}"}"; do
    src=${f%%=*} dst=${f#*=}
    # On the ARM board a fixture that is a program of the host's build comes from the
    # armhf build (data files stay the host build's).
    if [ "$arch" = arm ] && [ -n "$gtest_map" ] && [ -f "$src" ] &&
       readelf -h "$src" 2>/dev/null | grep -q 'Machine:.*X86-64'; then
        from=${gtest_map%%=*} to=${gtest_map#*=}
        case $src in "$from"/*) [ -f "$to${src#"$from"}" ] && src=$to${src#"$from"} ;; esac
    fi
    mkdir -p "$in/root$(dirname "$dst")"
    cp -a "$src" "$in/root$dst"
done
for s in "${sets[@]+"${sets[@]}"}"; do
    path=${s%%=*} text=${s#*=}
    mkdir -p "$in/board$(dirname "$path")"
    printf '%b\n' "$text" > "$in/board$path"
done
for u in "${unsets[@]+"${unsets[@]}"}"; do echo "$u" >> "$in/unset"; done

q() { printf "%q" "$1"; }
{
    echo "BOARD=$(q "$board")"
    echo "BADBLOCKS=$(q "$badblocks")"
    echo "FILL=$(q "$fill")"
    echo "RUNTIME=$(q "$runtime")"
    echo "FLASH_APPLETS=$flash_applets"
    echo "USB_STICK=$(q "$usb")"
    echo "SERVICES=$(q "$services")"
    echo "SCENARIO=$(q "$scenario")"
    echo "SCENARIO_ARGS=$(q "${args[*]+"${args[*]}"}")"
    echo "DUMPS=$(q "${dumps[*]+"${dumps[*]}"}")"
} > "$in/board.conf"

# The unpacked kernel next to the device root when there is one (faster), else Debian's image.
kernel=$(dirname "$rootfs")/vmlinux
[ -f "$kernel" ] || [ "$arch" = arm ] || kernel=$("$here/kernel.sh" vmlinuz)
mem=512M
[ "$board" = nand ] && mem=768M
start=$(date +%s.%N)
qemu=(qemu-system-x86_64 -nodefaults -net none -serial stdio -nographic -no-reboot
      -m "$mem" -kernel "$kernel" -initrd "$rootfs"
      -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init"
      -virtfs "local,path=$work,mount_tag=bench,security_model=none,id=bench")
pattern=$(dirname "$rootfs")/flash_pattern
if [ "$arch" = arm ]; then
    # The virt board needs no device tree file; the uImage is loaded and entered at
    # 0x40208000. The kernel's crypto self-tests cost about a second of emulated boot.
    qemu=(qemu-system-arm -M virt -cpu cortex-a15 -nodefaults -net none -serial stdio
          -nographic -no-reboot -m "$mem" -kernel "$(dirname "$rootfs")/uImage" -initrd "$rootfs"
          -append "console=ttyAMA0 quiet loglevel=3 panic=-1 rdinit=/init cryptomgr.notests=1"
          -fsdev "local,id=bench,path=$work,security_model=none"
          -device virtio-9p-device,fsdev=bench,mount_tag=bench)
    [ -x "$pattern" ] || pattern=$(dirname "$(dirname "$rootfs")")/flash_pattern
elif [ -n "$arch" ]; then
    echo "run_scenario: unknown --arch $arch (arm)" >&2
    exit 2
fi
qemu+=(-smp "$smp")
if [ -n "$shell" ]; then
    # A device to look around in, on this terminal (Ctrl-A X ends the emulator).
    exec "${qemu[@]}"
fi
set +e
if [ -n "$live" ]; then
    # The console as it comes, and kept; shown without the firmware's terminal controls
    # (a screen clear) and the serial line's CRs, a line at a time.
    timeout --kill-after=5 "$timeout" "${qemu[@]}" < /dev/null 2>&1 | tee "$work/console.log" |
        sed -u -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g' -e 's/\r$//'
    qrc=${PIPESTATUS[0]}
else
    timeout --kill-after=5 "$timeout" "${qemu[@]}" < /dev/null > "$work/console.log" 2>&1
    qrc=$?
fi
set -e
end=$(date +%s.%N)
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')

result=0
why=
if [ $qrc -eq 124 ] || [ $qrc -eq 137 ]; then
    result=1 why="timed out after $timeout s"
elif [ ! -f "$work/out/status" ]; then
    result=1 why="the device stopped before the scenario finished (emulator status $qrc)"
elif [ "$(cat "$work/out/status")" != 0 ]; then
    result=1 why="scenario exited with status $(cat "$work/out/status")"
fi
if [ $result -eq 0 ] && [ -n "$host_check" ]; then
    if ! BENCH_FLASH_PATTERN=$pattern bash "$host_check" "$work/out"; then result=1 why="host check $host_check failed"; fi
fi

ready=$(cat "$work/out/ready_uptime" 2>/dev/null || echo "?")
if [ $result -eq 0 ]; then
    [ -n "$quiet" ] || [ -n "$live" ] || cat "$work/out/scenario.log" 2>/dev/null || true
    echo "run_scenario: passed in $elapsed s (device ready at $ready s of its uptime)"
else
    if [ -z "$live" ]; then
        echo "===== console ($work/console.log)"
        cat "$work/console.log"
    fi
    echo "===== /var/log/update.log of the device"
    cat "$work/out/update.log" 2>/dev/null || echo "(none)"
    echo "run_scenario: FAILED: $why ($elapsed s)"
fi
exit $result
