#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Assembles the root file system of the simulated device and packs it as an initramfs.
#
#   build_rootfs.sh OUT.cpio STAGING SRC BUILD INIT TOOL_DOUBLE BOARDSIM_KO [UPDATE]
#
# SRC is the source tree, BUILD the CMake build directory, INIT our process 1, TOOL_DOUBLE
# the board tool doubles, BOARDSIM_KO the board-file kernel module. The kernel and its
# modules come from Debian's linux-image-amd64 (see kernel.sh), the userland from
# busybox-static and mtd-utils; overlays and manifests are described in README.md.
# Every kernel module next to BOARDSIM_KO comes along.
#
# The ARM board (BENCH_ARCH=arm): BOARDSIM_KO is the armmp build, BENCH_ARM_DIR the tree
# arm/prepare.sh filled (armmp kernel, armhf busybox, mtd-utils, servers, libraries),
# BENCH_ARM_BUILD the armhf build directory: INIT, TOOL_DOUBLE and UPDATE below BUILD are
# taken from there, so is a manifest's ${BUILD} path when it exists there (else it is
# data of the host's build), a host path from the ARM tree when it has it.
set -euo pipefail
out=$1 stage=$2 SRC=$3 BUILD=$4 init=$5 double=$6 boardsim=$7 product=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
arch=${BENCH_ARCH:-}
if [ "$arch" = arm ]; then
    armdir=${BENCH_ARM_DIR:?} armbuild=${BENCH_ARM_BUILD:?} armroot=$BENCH_ARM_DIR/root
    kver=$("$here/arm/prepare.sh" "$armdir" version)
    init=${init/#$BUILD/$armbuild} double=${double/#$BUILD/$armbuild}
    [ -z "$product" ] || product=${product/#$BUILD/$armbuild}
else
    kver=$("$here/kernel.sh" version)
fi

rm -rf "$stage"
mkdir -p "$stage"
cd "$stage"
mkdir -p bin sbin lib lib64 usr/bin usr/sbin usr/lib/bench/bin etc dev proc sys tmp run \
         var/log var/run var/runtime var/devcap var/bench mnt/usb root "lib/modules/$kver" bench

# ELF files whose shared libraries still have to be copied.
elves=()
copy_libs() {
    local f lib
    if [ "$arch" = arm ]; then
        # armhf libraries all go to /lib/arm-linux-gnueabihf, the loader's own directory.
        mkdir -p lib/arm-linux-gnueabihf
        "$here/arm/elf_libs.sh" "$armdir" "$@" | while read -r lib; do
            [ -e "lib/arm-linux-gnueabihf/$(basename "$lib")" ] || cp -L "$lib" lib/arm-linux-gnueabihf/
        done
        return
    fi
    for f in "$@"; do
        ldd "$f" > /dev/null 2>&1 || continue    # static programs and scripts need nothing
        ldd "$f" | awk '/=> \//{print $3} /^\t\/lib/{print $1}' | while read -r lib; do
            [ -e ".$lib" ] || { mkdir -p ".$(dirname "$lib")"; cp -L "$lib" ".$lib"; }
        done
    done
}

# Busybox: the board's shell and tools, every applet of Debian's static build.
# The host's busybox lists the applets: the ARM board's is the same Debian version.
if [ "$arch" = arm ]; then cp "$armroot/bin/busybox" bin/busybox; else cp /bin/busybox bin/busybox; fi
for a in $(/bin/busybox --list); do
    case $a in busybox|init|linuxrc) continue ;; esac
    [ -e "bin/$a" ] || ln -s busybox "bin/$a"
done

cp "$init" init
chmod 755 init

# Doubles of the board's tools and the recorder's application processes.
cp "$double" usr/lib/bench/tool_double
ln -s ../tool_double usr/lib/bench/bin/flash_pattern
ln -s ../tool_double usr/lib/bench/bin/bench_clock
for t in nandwrite nandwrite_mboot ubiupdatevol flash_eraseall; do
    ln -s ../lib/bench/tool_double "usr/sbin/$t"
done
for t in loadtools flash_tool daemon core; do
    ln -s ../lib/bench/tool_double "usr/bin/$t"
done

# mtd-utils as test instruments, off the default search path.
for t in mtdpart flash_erase nanddump mtd_debug mtdinfo ubiattach ubidetach ubimkvol ubinfo; do
    cp "${armroot:-}/usr/sbin/$t" "usr/lib/bench/bin/$t"
    elves+=("usr/lib/bench/bin/$t")
done

# Kernel modules: MTD, the NOR and NAND simulators, transport to the host, board files.
if [ "$arch" = arm ]; then
    while read -r m; do
        cp "$m" "lib/modules/$kver/"
    done < <("$here/arm/prepare.sh" "$armdir" modules)
else
    while read -r m; do
        cp "$m" "lib/modules/$kver/"
    done < <("$here/kernel.sh" modules)
fi
cp "$boardsim" "lib/modules/$kver/boardsim.ko"
# What the kernel has built in (boot.sh loads no module for it).
cp "${armroot:-}/lib/modules/$kver/modules.builtin" "lib/modules/$kver/"
cp "$(dirname "$boardsim")"/*.ko "lib/modules/$kver/"

# The product.
if [ -n "$product" ]; then
    cp "$product" usr/bin/update
    elves+=(usr/bin/update)
fi

# Overlays.
for o in "$here/rootfs" "$here/servers/rootfs"; do
    [ -d "$o" ] || continue
    cp -a "$o/." .
    while IFS= read -r -d '' f; do elves+=(".${f#"$o"}"); done < <(find "$o" -type f -perm -u+x -print0)
done

# Manifests.
shopt -s nullglob
for list in "$here"/rootfs.d/*.list "$here"/servers/rootfs.d/*.list; do
    while read -r src dst _rest; do
        [ -n "$src" ] || continue
        case $src in \#*) continue ;; esac
        optional=
        case $src in \?*) optional=1; src=${src#\?} ;; esac
        if [ "$arch" = arm ]; then
            armsrc=${src//'${BUILD}'/$armbuild}
            [ "$armsrc" = "$src" ] && armsrc=$armroot$src
            if [ -e "$armsrc" ]; then src=$armsrc; fi
        fi
        src=${src//'${BUILD}'/$BUILD}
        src=${src//'${SRC}'/$SRC}
        if [ ! -e "$src" ]; then
            [ -n "$optional" ] && continue
            echo "build_rootfs: $list: missing $src" >&2
            exit 1
        fi
        mkdir -p ".$(dirname "$dst")"
        cp -a "$src" ".$dst"
        if [ -d "$src" ]; then
            while IFS= read -r -d '' f; do elves+=("$f"); done < <(find ".$dst" -type f -perm -u+x -print0)
        else
            elves+=(".$dst")
        fi
    done < <(sed -e 's/#.*//' "$list")
done

copy_libs "${elves[@]}"
if [ "$arch" = arm ]; then
    # A program of the host's build would not run there.
    for f in "${elves[@]}"; do
        if readelf -h "$f" 2>/dev/null | grep -q 'Machine:.*X86-64'; then
            echo "build_rootfs: $f is an x86-64 program; the ARM board needs its armhf build" >&2
            exit 1
        fi
    done
    if [ -e lib/arm-linux-gnueabihf/ld-linux-armhf.so.3 ]; then
        mv lib/arm-linux-gnueabihf/ld-linux-armhf.so.3 lib/ld-linux-armhf.so.3
        ln -s ../ld-linux-armhf.so.3 lib/arm-linux-gnueabihf/ld-linux-armhf.so.3
    fi
fi
# The dynamic loader as a plain file in /lib, linked from its standard place.
if [ -e lib64/ld-linux-x86-64.so.2 ]; then
    mv lib64/ld-linux-x86-64.so.2 lib/ld-linux-x86-64.so.2
    ln -s ../lib/ld-linux-x86-64.so.2 lib64/ld-linux-x86-64.so.2
fi

find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet > "$out.tmp"
mv "$out.tmp" "$out"
echo "build_rootfs: $(du -sh "$out" | cut -f1) in $out"
