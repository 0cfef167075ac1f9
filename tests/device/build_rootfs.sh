#!/bin/bash
# Assembles the root file system of the simulated device and packs it as an initramfs.
#
#   build_rootfs.sh OUT.cpio STAGING SRC BUILD INIT TOOL_DOUBLE BOARDSIM_KO [UPDATE]
#
# SRC is the source tree, BUILD the CMake build directory, INIT our process 1, TOOL_DOUBLE
# the board tool doubles, BOARDSIM_KO the board-file kernel module. The kernel and its
# modules come from Debian's linux-image-amd64 (see kernel.sh), the userland from
# busybox-static and mtd-utils; overlays and manifests are described in README.md.
set -euo pipefail
out=$1 stage=$2 SRC=$3 BUILD=$4 init=$5 double=$6 boardsim=$7 product=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
kver=$("$here/kernel.sh" version)

rm -rf "$stage"
mkdir -p "$stage"
cd "$stage"
mkdir -p bin sbin lib lib64 usr/bin usr/sbin usr/lib/bench/bin etc dev proc sys tmp run \
         var/log var/run var/runtime var/devcap var/bench mnt/usb root "lib/modules/$kver" bench

# ELF files whose shared libraries still have to be copied.
elves=()
copy_libs() {
    local f lib
    for f in "$@"; do
        ldd "$f" > /dev/null 2>&1 || continue    # static programs and scripts need nothing
        ldd "$f" | awk '/=> \//{print $3} /^\t\/lib/{print $1}' | while read -r lib; do
            [ -e ".$lib" ] || { mkdir -p ".$(dirname "$lib")"; cp -L "$lib" ".$lib"; }
        done
    done
}

# Busybox: the board's shell and tools, every applet of Debian's static build.
cp /bin/busybox bin/busybox
for a in $(/bin/busybox --list); do
    case $a in busybox|init|linuxrc) continue ;; esac
    [ -e "bin/$a" ] || ln -s busybox "bin/$a"
done

cp "$init" init
chmod 755 init

# Doubles of the board's tools and the recorder's application processes.
cp "$double" usr/lib/bench/tool_double
ln -s ../tool_double usr/lib/bench/bin/flash_pattern
for t in nandwrite nandwrite_mboot ubiupdatevol flash_eraseall; do
    ln -s ../lib/bench/tool_double "usr/sbin/$t"
done
for t in loadtools flash_tool daemon core; do
    ln -s ../lib/bench/tool_double "usr/bin/$t"
done

# mtd-utils as test instruments, off the default search path.
for t in mtdpart flash_erase nanddump mtd_debug mtdinfo ubiattach ubidetach ubimkvol ubinfo; do
    cp "/usr/sbin/$t" "usr/lib/bench/bin/$t"
    elves+=("usr/lib/bench/bin/$t")
done

# Kernel modules: MTD, the NOR and NAND simulators, transport to the host, board files.
while read -r m; do
    cp "$m" "lib/modules/$kver/"
done < <("$here/kernel.sh" modules)
cp "$boardsim" "lib/modules/$kver/boardsim.ko"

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
# The dynamic loader as a plain file in /lib, linked from its standard place.
if [ -e lib64/ld-linux-x86-64.so.2 ]; then
    mv lib64/ld-linux-x86-64.so.2 lib/ld-linux-x86-64.so.2
    ln -s ../lib/ld-linux-x86-64.so.2 lib64/ld-linux-x86-64.so.2
fi

find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet > "$out.tmp"
mv "$out.tmp" "$out"
echo "build_rootfs: $(du -sh "$out" | cut -f1) in $out"
