#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the newer generations of the outside libraries from their unmodified source
# releases (mbed TLS 3.6, Mini-XML 4) into one install prefix, static libraries only:
#
#   build_deps.sh DEPS_DIR PREFIX
#
# DEPS_DIR holds the release archives and their SHA256SUMS. The build runs once: PREFIX
# keeps a copy of the SHA256SUMS it was built from, and a second call with the same
# archives does nothing.
set -eu
deps=$1
prefix=$2
jobs=$(nproc)

if [ -f "$prefix/SHA256SUMS" ] && cmp -s "$deps/SHA256SUMS" "$prefix/SHA256SUMS"; then
    echo "build_deps: $prefix is up to date"
    exit 0
fi
(cd "$deps" && sha256sum --check --quiet SHA256SUMS)

work=$(mktemp -d "${TMPDIR:-/tmp}/update_deps_XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

mbedtls=$(ls "$deps"/mbedtls-*.tar.gz)
tar -xzf "$mbedtls" -C "$work"
cmake -S "$work/$(basename "$mbedtls" .tar.gz)" -B "$work/mbedtls-build" -DCMAKE_BUILD_TYPE=Release \
      -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/mbedtls-build" -j "$jobs" >/dev/null
cmake --install "$work/mbedtls-build" >/dev/null

mxml=$(ls "$deps"/mxml-*.tar.gz)
tar -xzf "$mxml" -C "$work"
(cd "$work/$(basename "$mxml" .tar.gz)" &&
    ./configure --disable-shared --prefix="$prefix" >/dev/null &&
    make -j "$jobs" >/dev/null && make install >/dev/null)

cp "$deps/SHA256SUMS" "$prefix/SHA256SUMS"
echo "build_deps: $(basename "$mbedtls" .tar.gz) and $(basename "$mxml" .tar.gz) installed in $prefix"
