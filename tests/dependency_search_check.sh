#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The search for mbed TLS and Mini-XML picks the right generation and installation: a
# copy named by CMAKE_PREFIX_PATH or pkg-config wins over the system's (Debian's 2.28 and
# 3), a generation setting insists on its generation, with the library of the same
# installation as the header, and a generation that is not there stops the configure.
# The copies are stand-ins: headers with the version lines, empty library files.
#
#   dependency_search_check.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/update_depsearch_XXXXXX")
trap 'rm -rf "$work"' EXIT
fake=$work/prefix
mkdir -p "$fake/include/mbedtls" "$fake/include/libmxml4" "$fake/lib/pkgconfig"
printf '#define MBEDTLS_VERSION_MAJOR 3\n#define MBEDTLS_VERSION_STRING "3.6.6"\n' \
    >"$fake/include/mbedtls/build_info.h"
echo '#include "mbedtls/build_info.h"' >"$fake/include/mbedtls/version.h"
printf '#  define MXML_MAJOR_VERSION\t4\n#  define MXML_MINOR_VERSION\t0\n' >"$fake/include/libmxml4/mxml.h"
: >"$fake/lib/libmbedcrypto.a"
: >"$fake/lib/libmxml4.a"
for pc in mbedcrypto:3.6.6:-lmbedcrypto:include mxml4:4.0.5:-lmxml4:include/libmxml4; do
    IFS=: read -r name version libs inc <<<"$pc"
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/%s\n\nName: %s\nDescription: stand-in\nVersion: %s\nLibs: -L${libdir} %s\nCflags: -I${includedir}\n' \
        "$fake" "$inc" "$name" "$version" "$libs" >"$fake/lib/pkgconfig/$name.pc"
done

failures=0
n=0
# check NAME EXPECT(ok|error) PATTERN... -- [VAR=VALUE | -DNAME=VALUE]...: configures with
# those environment variables and cache settings; each PATTERN must match the output.
check() {
    local name=$1 expect=$2 out status=0 arg
    shift 2
    local patterns=() envs=() defs=()
    while [ "$1" != "--" ]; do patterns+=("$1"); shift; done
    shift
    for arg in "$@"; do
        case $arg in -D*) defs+=("$arg") ;; *) envs+=("$arg") ;; esac
    done
    n=$((n + 1))
    out=$(env "${envs[@]}" cmake -S "$src/tests/dependency_search" -B "$work/b$n" "${defs[@]}" 2>&1) || status=$?
    if { [ "$expect" = ok ] && [ $status -ne 0 ]; } || { [ "$expect" = error ] && [ $status -eq 0 ]; }; then
        echo "FAIL: $name: configure exit status $status, expected $expect"; echo "$out"; failures=$((failures + 1))
        return
    fi
    for p in "${patterns[@]}"; do
        if ! grep -Eq -- "$p" <<<"$out"; then
            echo "FAIL: $name: no line matching '$p' in:"; echo "$out"; failures=$((failures + 1))
            return
        fi
    done
    echo "ok: $name"
}
sys='/usr/(include|lib)'
check "the system's generations without a prefix" ok \
    "mbed TLS 2\.28" "Mini-XML 3\." "found update::mbedcrypto $sys.* /usr/lib/.*libmbedcrypto" \
    --
check "CMAKE_PREFIX_PATH wins over the system" ok \
    "mbed TLS 3\.6\.6: $fake/include, $fake/lib/libmbedcrypto\.a" \
    "Mini-XML 4\.0\.5: $fake/include/libmxml4, $fake/lib/libmxml4\.a" \
    -- -DCMAKE_PREFIX_PATH="$fake"
check "pkg-config (PKG_CONFIG_PATH) wins over the system" ok \
    "mbed TLS 3\.6\.6: $fake/include, $fake/lib/libmbedcrypto\.a" \
    "Mini-XML 4\.0\.5: $fake/include/libmxml4, $fake/lib/libmxml4\.a" \
    -- PKG_CONFIG_PATH="$fake/lib/pkgconfig"
check "a generation setting takes the system's header and its library beside a prefix" ok \
    "mbed TLS 2\.28\.[0-9]+: /usr/include, /usr/lib/[^ ]*libmbedcrypto\.so" \
    "Mini-XML 3\.[0-9.]+: /usr/include, /usr/lib/[^ ]*libmxml\.so" \
    -- -DCMAKE_PREFIX_PATH="$fake" -DUPDATE_MBEDTLS_GENERATION=2 -DUPDATE_MXML_GENERATION=3
check "a generation that is not installed stops the configure" error \
    "generation 3\) not found" \
    -- -DUPDATE_MBEDTLS_GENERATION=3
check "a generation that does not exist stops the configure" error \
    "UPDATE_MXML_GENERATION=5: expected auto or one of 3, 4" \
    -- -DUPDATE_MXML_GENERATION=5
[ $failures -eq 0 ] || exit 1
