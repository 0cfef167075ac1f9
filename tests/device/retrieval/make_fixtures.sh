#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fixtures of the retrieval scenarios, made on the host with the package tool:
#   signed.bin  a small package signed with a fresh 2048-bit key
#   pub_key     that key in the device's /.pub_key form
#   other.bin   the same package signed with another key
# usage: make_fixtures.sh UPDATE_PKG OUT_DIR
set -eu
pkg=$1
out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 20000 /dev/urandom >"$tmp/img"
openssl genrsa -out "$tmp/key.pem" 2048 2>/dev/null
openssl genrsa -out "$tmp/other.pem" 2048 2>/dev/null
"$pkg" create -o "$tmp/signed.bin" --version 'V1.0.0$retrieval$R1000' --compat 'BENCH-NVR12' \
    --image 1="$tmp/img" --force >/dev/null
cp "$tmp/signed.bin" "$tmp/other.bin"
"$pkg" sign "$tmp/signed.bin" --key "$tmp/key.pem" >/dev/null
"$pkg" sign "$tmp/other.bin" --key "$tmp/other.pem" >/dev/null
"$pkg" pubkey --key "$tmp/key.pem" >"$tmp/pub_key"
cp "$tmp/signed.bin" "$tmp/other.bin" "$tmp/pub_key" "$out/"
