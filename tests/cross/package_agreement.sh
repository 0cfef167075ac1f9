#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The package code agrees across architectures and library generations: the package tool
# of the native build and the one of a cross build (run through its emulator) or of a
# build against mbed TLS 3.6 (no emulator) make byte-identical packages from
# the same images and key, each verifies the other's package, and both count the same
# CRC and digest over one 64 MiB image.
#
#   package_agreement.sh NATIVE_UPDATE_PKG TARGET_UPDATE_PKG EMULATOR [EMULATOR_ARGS...]
#
# The signatures are RSA PKCS#1 v1.5 over the package digest and ECDSA P-256 over the
# ordered digest with deterministic nonces: both are deterministic, so equal signed
# packages mean equal digests, and a package signed on one side verifying on the other
# means that side counts the same digests.
set -eu
native=$1
target=$2
shift 2
emulator=("$@")
mib=${UPDATE_AGREEMENT_MIB:-64}

work=$(mktemp -d "${TMPDIR:-/tmp}/update_agreement_XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
run_native() { "$native" "$@"; }
run_target() { "${emulator[@]}" "$target" "$@"; }

openssl genrsa -out "$work/key.pem" 2048 2>/dev/null || fail "openssl genrsa"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/ec.pem" 2>/dev/null || fail "openssl ecparam"
openssl ec -in "$work/ec.pem" -pubout -out "$work/ec.pub" 2>/dev/null || fail "openssl ec -pubout"
# A small image of odd length first, so the large one starts at an odd offset.
head -c 4099 /dev/urandom >"$work/boot.img"
head -c $((mib << 20)) /dev/urandom >"$work/big.img"

# The package compares the two builds' bytes; no device installs it (its kernel outgrows
# every partition), so it is built with --force.
for side in native target; do
    mkdir "$work/$side"
    "run_$side" pubkey --key "$work/key.pem" >"$work/$side/pub" || fail "$side pubkey"
    "run_$side" create -o "$work/$side/Program.bin" --version 'inner 7$second$B1234P07' \
        --compat 'BOARD$OTHER' --image 2="$work/boot.img" --image 3="$work/big.img@0x40000" --force \
        >"$work/$side/create.out" || fail "$side create"
    "run_$side" sign "$work/$side/Program.bin" --key "$work/key.pem" --ec-key "$work/ec.pem" >/dev/null ||
        fail "$side sign"
done

cmp "$work/native/pub" "$work/target/pub" || fail "the public keys in the device's format differ"
cmp "$work/native/Program.bin" "$work/target/Program.bin" ||
    fail "the signed packages differ (head, CRC or signature, that is the digest)"

# Each side checks the other's package: CRC and signature counted anew. The verdicts are
# read from the JSON form of info: CRC match, computed CRC, signature, ordered signature,
# overall verdict.
verdict() {
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(d["crc"]["match"], d["crc"]["computed"], d["signature"], d["ordered_signature"], d["ok"])' "$1"
}
run_target info "$work/native/Program.bin" --pub-key "$work/native/pub" --pub-key-p256 "$work/ec.pub" --json >"$work/target/info.json" ||
    { cat "$work/target/info.json"; fail "the target's update-pkg refuses the native package"; }
run_native info "$work/target/Program.bin" --pub-key "$work/target/pub" --pub-key-p256 "$work/ec.pub" --json >"$work/native/info.json" ||
    { cat "$work/native/info.json"; fail "the native update-pkg refuses the target's package"; }
native_verdict=$(verdict "$work/native/info.json")
target_verdict=$(verdict "$work/target/info.json")
case $native_verdict in
"True "*" good good True") ;;
*) fail "native info: $native_verdict" ;;
esac
[ "$native_verdict" = "$target_verdict" ] || fail "verdicts differ: native '$native_verdict', target '$target_verdict'"

# The target's check is not vacuous: one flipped bit deep in the large image fails it.
cp "$work/native/Program.bin" "$work/bad.bin"
at=$((4096 + 4099 + (mib << 19)))
byte=$(od -An -tu1 -j "$at" -N1 "$work/bad.bin" | tr -d ' ')
# shellcheck disable=SC2059
printf "\\$(printf %o $((byte ^ 1)))" | dd of="$work/bad.bin" bs=1 seek="$at" conv=notrunc status=none
cmp -s "$work/bad.bin" "$work/native/Program.bin" && fail "the corruption did not change the package"
if run_target info "$work/bad.bin" --pub-key "$work/native/pub" --pub-key-p256 "$work/ec.pub" --json >"$work/target/bad.json"; then
    fail "the target's update-pkg accepts a corrupted package"
fi
case $(verdict "$work/target/bad.json") in
"False "*" bad bad False") ;;
*) fail "target info on the corrupted package: $(verdict "$work/target/bad.json")" ;;
esac

echo "package agreement: ${mib} MiB image; CRC match, CRC, signature, ordered signature, verdict: $native_verdict"
