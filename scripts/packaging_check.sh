#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The firmware builds, as Buildroot and Yocto run them, simulated with Debian's armhf
# cross compiler: a staging directory that holds only the updater's run-time libraries
# (libcurl, mbed TLS, Mini-XML and the libraries they link, from Debian's armhf
# packages; the C library from the cross compiler's own copy), each build system's toolchain file and its
# exact cmake, build and install lines, DESTDIR. Checks that the installed files are
# exactly those the recipes declare (packaging/buildroot/nvr-update/nvr-update.mk,
# packaging/yocto/nvr-update_VERSION.bb), that the recipes' versions and licence
# checksums are the tree's, that they depend on names their trees have
# (packaging/dependency-names.txt), that the Buildroot folder works copied into an
# external tree, that both pass on the same board id and digest settings to the target
# and the host build, and prints the stripped size of update for each.
#
#   packaging_check.sh WORKDIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
triplet=arm-linux-gnueabihf
multiarch=/usr/lib/$triplet
jobs=$(nproc)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"

version=$(sed -n 's/^project(update VERSION \([^ )]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"

# --- A staging directory: headers, libraries and pkg-config files of run-time
# dependencies in the layout of a firmware build's sysroot (usr/include, usr/lib), with
# the shared libraries they need, the C library's from the cross compiler's own copy.
#   make_staging DIR curl|mbedtls|mxml...
toolchain_libs=/usr/$triplet/lib
make_staging() {
    local staging=$1 copied=" " dep dev pc headers libs
    shift
    mkdir -p "$staging/usr/include" "$staging/usr/lib/pkgconfig"
    copy_lib() {  # the library file and the link to it, then what it needs, once each
        local name=$1 file= dir needed n
        case $copied in *" $name "*) return ;; esac
        copied="$copied$name "
        for dir in "$toolchain_libs" "$multiarch" "/lib/$triplet"; do
            [ -e "$dir/$name" ] && { file=$dir/$name; break; }
        done
        [ -n "$file" ] || fail "$name (needed at run time) not found in Debian's armhf libraries"
        cp -a "$file" "$staging/usr/lib/"
        [ -L "$file" ] && cp -a "$(dirname "$file")/$(readlink "$file")" "$staging/usr/lib/"
        needed=$($triplet-readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        for n in $needed; do copy_lib "$n"; done
    }
    for dep in "$@"; do
        case $dep in
        curl) headers="/usr/include/$triplet/curl" libs=libcurl ;;
        mbedtls) headers="/usr/include/mbedtls /usr/include/psa" libs="libmbedcrypto libmbedtls libmbedx509" ;;
        mxml) headers=/usr/include/mxml.h libs=libmxml ;;
        esac
        # shellcheck disable=SC2086
        cp -a $headers "$staging/usr/include/"
        for dev in $libs; do
            cp -a "$multiarch/$dev.so" "$staging/usr/lib/"
            copy_lib "$(readlink "$multiarch/$dev.so")"
            for pc in "$dev" "${dev#lib}"; do
                [ -f "$multiarch/pkgconfig/$pc.pc" ] || continue
                sed -e "s|/lib/$triplet|/lib|g" -e "s|/include/$triplet|/include|g" \
                    "$multiarch/pkgconfig/$pc.pc" >"$staging/usr/lib/pkgconfig/$pc.pc"
            done
        done
    done
}
staging=$work/staging
make_staging "$staging" curl mbedtls mxml
echo "staging: $(ls "$staging/usr/lib" | grep -c '\.so') libraries (libcurl, mbed TLS, Mini-XML and what they link)"

# Prints the sorted list of regular files and links below a DESTDIR, as absolute paths.
installed() { (cd "$1" && find . -type f -o -type l) | sed 's|^\.||' | sort; }
compare() {  # compare NAME DECLARED INSTALLED
    if ! diff -u <(tr ' ' '\n' <<<"$2" | grep -v '^$' | sort) <(echo "$3") >"$work/$1.diff"; then
        cat "$work/$1.diff"
        fail "$1: the installed files are not those the recipe declares (- declared, + installed)"
    fi
}
stripped_size() {
    $triplet-strip -o "$work/stripped" "$1"
    stat -c %s "$work/stripped"
}

# --- The names the recipes depend on are those of the build systems' trees (the list
# beside the recipes stands in for meta-openembedded and Buildroot), and the recipe and
# the README name the layers the Yocto names come from.
names=$top/packaging/dependency-names.txt
known() {  # known SYSTEM NAME: the tree or layer of NAME, or nothing
    awk -v s="$1" -v n="$2" '$1 == s && $3 == n { print $2 }' "$names"
}
bb=$(ls "$top"/packaging/yocto/nvr-update_*.bb)
br_pkg=$top/packaging/buildroot/nvr-update
bb_deps=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$bb" |
          sed -n 's/^\(DEPENDS\|RDEPENDS\|RRECOMMENDS\)[^=]*=[[:space:]]*"\([^"]*\)".*/\2/p' | tr ' ' '\n' |
          sed -e 's/-native$//' -e '/^\$/d' -e '/^$/d' | sort -u)
[ -n "$bb_deps" ] || fail "$(basename "$bb"): no DEPENDS found"
for n in $bb_deps; do
    layer=$(known yocto "$n")
    [ -n "$layer" ] || fail "$(basename "$bb"): depends on $n, which no layer of $(basename "$names") has"
    grep -q -- "$layer" "$bb" || fail "$(basename "$bb"): needs the layer $layer (for $n) and does not name it"
    grep -q -- "$layer" "$top/README.md" || fail "README: does not name the layer $layer (for $n)"
done
br_deps=$(sed -n 's/^\(HOST_\)\{0,1\}NVR_UPDATE_DEPENDENCIES[[:space:]]*+\{0,1\}=//p' "$br_pkg/nvr-update.mk" |
          tr ' ' '\n' | sed -e 's/^host-//' -e '/^$/d' | sort -u)
br_selects=$(sed -n 's/^[[:space:]]*select BR2_PACKAGE_\([A-Z0-9_]*\).*/\1/p' "$br_pkg/Config.in" |
             tr 'A-Z_' 'a-z-')
for n in $br_deps $br_selects; do
    [ -n "$(known buildroot "$n")" ] || fail "nvr-update: depends on $n, which Buildroot has not ($(basename "$names"))"
done
# pkg-cmake adds host-pkgconf and host-cmake itself.
if grep -Eq '^[A-Z_]*DEPENDENCIES.*host-(pkgconf|cmake)' "$br_pkg/nvr-update.mk"; then
    fail "nvr-update.mk: depends on host-pkgconf or host-cmake, which pkg-cmake adds itself"
fi
echo "dependency names: Yocto $(tr '\n' ' ' <<<"$bb_deps")and Buildroot $(tr '\n' ' ' <<<"$br_deps")all in their trees"

# --- Buildroot: cmake-package of a target package, as the README says to use it: the
# folder copied into an external tree's package/, its Config.in and Config.in.host
# sourced from the tree's Config.in. The package's options, its version and its list
# of target files come from the .mk itself, read by make with the few Buildroot
# functions it uses.
br_ext=$work/br-external
mkdir -p "$br_ext/package"
cp -a "$br_pkg" "$br_ext/package/"
printf 'name: NVR\ndesc: firmware of the recorder\n' >"$br_ext/external.desc"
echo 'include $(sort $(wildcard $(BR2_EXTERNAL_NVR_PATH)/package/*/*.mk))' >"$br_ext/external.mk"
sed -n 's/.*`\(source "$BR2_EXTERNAL_<NAME>_PATH\/package\/nvr-update\/[^"]*"\)`.*/\1/p' "$top/README.md" |
    sed 's/<NAME>/NVR/' >"$br_ext/Config.in"
for f in Config.in Config.in.host; do
    grep -qx "source \"\$BR2_EXTERNAL_NVR_PATH/package/nvr-update/$f\"" "$br_ext/Config.in" ||
        fail "README: the external tree's Config.in does not source package/nvr-update/$f"
done
sed -n 's/^source "$BR2_EXTERNAL_NVR_PATH\/\(.*\)"$/\1/p' "$br_ext/Config.in" | while read -r f; do
    [ -f "$br_ext/$f" ] || fail "README: sources $f, which the copied folder lacks"
done
grep -q '^config BR2_PACKAGE_NVR_UPDATE$' "$br_pkg/Config.in" || fail "Config.in: no BR2_PACKAGE_NVR_UPDATE"
grep -q '^config BR2_PACKAGE_HOST_NVR_UPDATE$' "$br_pkg/Config.in.host" || fail "Config.in.host: no BR2_PACKAGE_HOST_NVR_UPDATE"
for o in SRCDIR BOARD_ID DIGEST_SEED DIGEST_ADDEND; do
    grep -q "^config BR2_PACKAGE_NVR_UPDATE_$o\$" "$br_pkg/Config.in" || fail "Config.in: no BR2_PACKAGE_NVR_UPDATE_$o"
done
# The .hash beside the .mk: one sha256 line per licence file, as in-tree packages have.
[ -f "$br_pkg/nvr-update.hash" ] || fail "nvr-update.hash missing beside nvr-update.mk"
br_mk_eval() {  # br_mk_eval PKGDIR SRCDIR: the make file that reads the .mk of PKGDIR
    cat <<MK
qstrip = \$(strip \$(subst ",,\$(1)))
define sep


endef
BR2_PACKAGE_NVR_UPDATE_SRCDIR = "$2"
BR2_PACKAGE_NVR_UPDATE_BOARD_ID = "12"
BR2_PACKAGE_NVR_UPDATE_DIGEST_SEED = "0x5c"
BR2_PACKAGE_NVR_UPDATE_DIGEST_ADDEND = "0x3b"
NVR_UPDATE_PKGDIR = $1
include $1/nvr-update.mk
print-%:
	@echo '\$(\$*)'
check-files:
	\$(NVR_UPDATE_CHECK_TARGET_FILES)
MK
}
# In the source tree the site is the tree; in the external tree the option names it.
br_mk_eval "$br_pkg" "" >"$work/br_intree.mk"
br_mk_eval "$br_ext/package/nvr-update" "$top" >"$work/br_eval.mk"
br_make() { make --no-print-directory -f "$work/br_eval.mk" "$@"; }
for mk in br_intree br_eval; do
    site=$(make --no-print-directory -f "$work/$mk.mk" print-NVR_UPDATE_SITE)
    [ "$(cd "$site" 2>/dev/null && pwd)" = "$top" ] || fail "nvr-update.mk ($mk): the site $site is not the source tree"
done
[ "$(br_make print-NVR_UPDATE_VERSION)" = "$version" ] ||
    fail "nvr-update.mk: version $(br_make print-NVR_UPDATE_VERSION), the tree's is $version"
for f in $(br_make print-NVR_UPDATE_LICENSE_FILES); do
    [ -f "$top/$f" ] || fail "nvr-update.mk: licence file $f missing"
    grep -qx "sha256  $(sha256sum <"$top/$f" | cut -d' ' -f1)  $f" "$br_pkg/nvr-update.hash" ||
        fail "nvr-update.hash: no line 'sha256  HASH  $f' with the hash of $f"
done
# The target and the host package read the same board id and digest settings.
settings() { tr ' ' '\n' <<<"$1" | grep -E '^-DUPDATE_(BOARD_ID|DIGEST_SEED|DIGEST_ADDEND)=' | sort; }
for o in BOARD_ID=3 DIGEST_SEED=0x11 DIGEST_ADDEND=0x22; do
    t=$(br_make print-NVR_UPDATE_CONF_OPTS "BR2_PACKAGE_NVR_UPDATE_${o%%=*}=${o#*=}")
    h=$(br_make print-HOST_NVR_UPDATE_CONF_OPTS "BR2_PACKAGE_NVR_UPDATE_${o%%=*}=${o#*=}")
    grep -qx -- "-DUPDATE_$o" <<<"$(settings "$t")" || fail "nvr-update.mk: BR2_PACKAGE_NVR_UPDATE_${o%%=*} not passed on"
    [ "$(settings "$t")" = "$(settings "$h")" ] || fail "nvr-update.mk: the target and host builds read other settings"
done

br_host=$work/br-host
mkdir -p "$br_host/bin"
cat >"$br_host/bin/pkg-config" <<SH
#!/bin/sh
PKG_CONFIG_LIBDIR=$staging/usr/lib/pkgconfig:$staging/usr/share/pkgconfig \\
PKG_CONFIG_SYSROOT_DIR=$staging exec /usr/bin/pkg-config "\$@"
SH
chmod +x "$br_host/bin/pkg-config"
br_cflags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1"
cat >"$br_host/toolchainfile.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_FLAGS "$br_cflags" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_CXX_FLAGS "$br_cflags" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_PROGRAM_PATH "$br_host/bin")
set(CMAKE_SYSROOT "$staging")
set(CMAKE_FIND_ROOT_PATH "$staging")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$staging")
set(CMAKE_C_COMPILER "/usr/bin/$triplet-gcc")
set(CMAKE_CXX_COMPILER "/usr/bin/$triplet-g++")
CMAKE
br_build=$work/br-build
br_target=$work/br-target
mkdir -p "$br_build"
# shellcheck disable=SC2046
(cd "$br_build" && cmake "$top" -DCMAKE_TOOLCHAIN_FILE="$br_host/toolchainfile.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF \
    -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF \
    -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON $(br_make print-NVR_UPDATE_CONF_OPTS)) >"$work/br-configure.log" ||
    { cat "$work/br-configure.log"; fail "Buildroot: configure"; }
make -C "$br_build" -j "$jobs" >"$work/br-build.log" 2>&1 || { tail -30 "$work/br-build.log"; fail "Buildroot: build"; }
make -C "$br_build" DESTDIR="$br_target" install/fast >"$work/br-install.log" ||
    { cat "$work/br-install.log"; fail "Buildroot: install/fast"; }
br_make check-files TARGET_DIR="$br_target" >/dev/null || fail "Buildroot: the recipe's install hook"
br_files=$(installed "$br_target")
compare buildroot "$(br_make print-NVR_UPDATE_TARGET_FILES)" "$br_files"
echo "Buildroot: installed files:"
sed 's/^/    /' <<<"$br_files"
echo "Buildroot: stripped update $(stripped_size "$br_target/usr/sbin/update") bytes" \
     "(CFLAGS $br_cflags, build type Release)"

# --- Yocto: the cmake class. Options, file lists and version come from the recipe.
[ "$(basename "$bb")" = "nvr-update_$version.bb" ] || fail "$(basename "$bb"): the tree's version is $version"
bb_read() {  # bb_read MODE: "oecmake" (EXTRA_OECMAKE), "files" (every FILES list, expanded), "md5"
    python3 - "$bb" "$1" <<'PY'
import re, sys
text = open(sys.argv[1]).read().replace("\\\n", " ")
values = {"PN": "nvr-update", "prefix": "/usr", "bindir": "/usr/bin", "sbindir": "/usr/sbin",
          "datadir": "/usr/share", "mandir": "/usr/share/man"}
assigns = dict(re.findall(r'^([A-Za-z_][\w:${}-]*)\s*\?{0,2}=\s*"([^"]*)"', text, re.M))
for name, value in assigns.items():
    if ":" not in name:
        values.setdefault(name, value)
def expand(s):
    for _ in range(5):
        s = re.sub(r"\$\{([\w-]+)\}", lambda m: values.get(m.group(1), m.group(0)), s)
    return s
mode = sys.argv[2]
if mode == "oecmake":
    print(expand(assigns["EXTRA_OECMAKE"]))
elif mode == "files":
    print(" ".join(expand(v) for k, v in assigns.items() if k.startswith("FILES:")))
elif mode == "md5":
    print(re.search(r"file://LICENSE;md5=([0-9a-f]+)", text).group(1))
PY
}
[ "$(bb_read md5)" = "$(md5sum <"$top/LICENSE" | cut -d' ' -f1)" ] || fail "$(basename "$bb"): LIC_FILES_CHKSUM"
# The target and the native tool read the same settings: the native build only appends.
for o in BOARD_ID DIGEST_SEED DIGEST_ADDEND; do
    value=$(sed -n "s/^UPDATE_$o ??= \"\(.*\)\"$/\1/p" "$bb")
    [ -n "$value" ] || fail "$(basename "$bb"): no default UPDATE_$o ??= \"VALUE\""
    grep -q -- "-DUPDATE_$o=$value\( \|$\)" <<<"$(bb_read oecmake)" ||
        fail "$(basename "$bb"): EXTRA_OECMAKE does not pass UPDATE_$o on"
done
grep -q '^EXTRA_OECMAKE:class-native' "$bb" && fail "$(basename "$bb"): the native build replaces EXTRA_OECMAKE"

# The native sysroot: the programs the class finds inside its root path.
native=$work/yocto-native
mkdir -p "$native/usr/bin"
for p in pkg-config ninja $triplet-gcc $triplet-g++ $triplet-ar $triplet-ranlib $triplet-strip $triplet-nm \
         $triplet-objcopy $triplet-objdump $triplet-readelf $triplet-ld $triplet-gcc-ar $triplet-gcc-ranlib \
         $triplet-gcc-nm $triplet-addr2line; do
    ln -s "$(command -v "$p")" "$native/usr/bin/$p"
done
yocto_cflags="-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard --sysroot=$staging -Os -pipe -g -feliminate-unused-debug-types"
yocto_ldflags="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed"
cat >"$work/yocto-toolchain.cmake" <<CMAKE
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR arm )
set( CMAKE_C_COMPILER $triplet-gcc )
set( CMAKE_CXX_COMPILER $triplet-g++ )
set( CMAKE_C_FLAGS "$yocto_cflags" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "$yocto_cflags -fvisibility-inlines-hidden" CACHE STRING "CXXFLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_C_LINK_FLAGS "$yocto_cflags $yocto_ldflags" CACHE STRING "LDFLAGS" )
set( CMAKE_CXX_LINK_FLAGS "$yocto_cflags -fvisibility-inlines-hidden $yocto_ldflags" CACHE STRING "LDFLAGS" )
set( CMAKE_FIND_ROOT_PATH $staging $native )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_PROGRAM_PATH "/" )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
set( CMAKE_LIBRARY_PATH /usr/lib /lib )
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
CMAKE
yocto_build=$work/yocto-build
yocto_image=$work/yocto-image
# shellcheck disable=SC2046
PATH=$native/usr/bin:$PATH PKG_CONFIG_PATH=$staging/usr/lib/pkgconfig PKG_CONFIG_LIBDIR=$staging/usr/lib/pkgconfig \
PKG_CONFIG_SYSROOT_DIR=$staging \
    cmake -G Ninja -DCMAKE_MAKE_PROGRAM=ninja -S "$top" -B "$yocto_build" -DCMAKE_INSTALL_PREFIX:PATH=/usr \
    -DCMAKE_INSTALL_BINDIR:PATH=bin -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_SO_NO_EXE=0 \
    -DCMAKE_TOOLCHAIN_FILE="$work/yocto-toolchain.cmake" -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 \
    -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DFETCHCONTENT_FULLY_DISCONNECTED=ON -Wno-dev $(bb_read oecmake) \
    >"$work/yocto-configure.log" || { cat "$work/yocto-configure.log"; fail "Yocto: configure"; }
PATH=$native/usr/bin:$PATH cmake --build "$yocto_build" --target all -j "$jobs" >"$work/yocto-build.log" 2>&1 ||
    { tail -30 "$work/yocto-build.log"; fail "Yocto: build"; }
DESTDIR=$yocto_image PATH=$native/usr/bin:$PATH cmake --build "$yocto_build" --target install \
    >"$work/yocto-install.log" || { cat "$work/yocto-install.log"; fail "Yocto: install"; }
yocto_files=$(installed "$yocto_image")
compare yocto "$(bb_read files)" "$yocto_files"
echo "Yocto: installed files:"
sed 's/^/    /' <<<"$yocto_files"
echo "Yocto: stripped update $(stripped_size "$yocto_image/usr/sbin/update") bytes," \
     "update-pkg $(stripped_size "$yocto_image/usr/bin/update-pkg") bytes (flags $(sed "s|--sysroot=$staging ||" <<<"$yocto_cflags"), no build type)"
# --- The package tool alone (the recipes' host package: UPDATE_BUILD_UPDATER=OFF) needs
# only mbed TLS: configured and built against a staging directory without the others.
tool_staging=$work/staging-mbedtls
make_staging "$tool_staging" mbedtls
sed "s|$staging|$tool_staging|g" "$br_host/toolchainfile.cmake" >"$work/tool-toolchain.cmake"
# With other settings than the defaults, which the build must take.
# shellcheck disable=SC2046
cmake -S "$top" -B "$work/tool-build" -DCMAKE_TOOLCHAIN_FILE="$work/tool-toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(br_make print-HOST_NVR_UPDATE_CONF_OPTS \
      BR2_PACKAGE_NVR_UPDATE_BOARD_ID=3 BR2_PACKAGE_NVR_UPDATE_DIGEST_SEED=0x11 BR2_PACKAGE_NVR_UPDATE_DIGEST_ADDEND=0x22) \
      >"$work/tool-configure.log" || { cat "$work/tool-configure.log"; fail "the tool alone: configure"; }
cmake --build "$work/tool-build" -j "$jobs" >"$work/tool-build.log" 2>&1 ||
    { tail -30 "$work/tool-build.log"; fail "the tool alone: build"; }
DESTDIR=$work/tool-image cmake --install "$work/tool-build" >/dev/null
tool_files=$(installed "$work/tool-image")
config_h=$work/tool-build/generated/update_config.h
grep -q '^#define UPDATE_DIGEST_SEED (0x11)$' "$config_h" && grep -q '^#define UPDATE_DIGEST_ADDEND (0x22)$' "$config_h" &&
    grep -q '^#define UPDATE_BOARD_ID (3)$' "$config_h" ||
    fail "the host package's settings did not reach the tool's build"
compare tool "/usr/local/bin/update-pkg /usr/local/share/man/man1/update-pkg.1
/usr/local/share/bash-completion/completions/update-pkg" "$tool_files"
echo "the tool alone, against mbed TLS only: $(tr '\n' ' ' <<<"$tool_files")"
echo "packaging check: both recipes install what they declare"
