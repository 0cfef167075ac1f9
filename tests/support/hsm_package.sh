#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A package signed with keys that never leave a hardware token: a SoftHSM2 token in
# DIR/token (SOFTHSM2_CONF points there; nothing is kept in /var/lib), an RSA 2048 and a
# P-256 key generated inside it (not extractable), their public halves in the devices'
# forms, and a package for board 12 (a kernel and a program at their chip offsets)
# signed with both through OpenSSL's PKCS#11 engine: the README's "Signing with a
# hardware key", step by step.
#
# usage: hsm_package.sh DIR UPDATE_PKG... (the tool's command words: an emulator's first
# in a cross build)
# Leaves in DIR/out: Program.bin, pub_key (/.pub_key), pub_key_p256 (/.pub_key_p256),
# kernel.img and program.img (the images inside the package); DIR/env.sh sets the
# token's environment for a shell (". DIR/env.sh"). Needs softhsm2,
# libengine-pkcs11-openssl and opensc (pkcs11-tool); status 77 when one is missing.
set -eu
mkdir -p "$1"
dir=$(cd "$1" && pwd)
shift
module=
for m in /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so; do
    [ -f "$m" ] && module=$m && break
done
if [ -z "$module" ] || ! command -v softhsm2-util >/dev/null || ! command -v pkcs11-tool >/dev/null ||
    ! openssl engine pkcs11 >/dev/null 2>&1; then
    echo "hsm_package: softhsm2, libengine-pkcs11-openssl or opensc missing" >&2
    exit 77
fi
rm -rf "$dir/token" "$dir/out"
mkdir -p "$dir/token" "$dir/out"
cd "$dir/out"

# The token, private to this directory; the user PIN comes from the environment.
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir/token" \
    > "$dir/softhsm2.conf"
export SOFTHSM2_CONF="$dir/softhsm2.conf"
export PKCS11_MODULE_PATH="$module"
export HSM_PIN=1234
printf 'export SOFTHSM2_CONF=%s PKCS11_MODULE_PATH=%s HSM_PIN=%s\n' "$SOFTHSM2_CONF" "$module" "$HSM_PIN" > "$dir/env.sh"
softhsm2-util --init-token --free --label release --so-pin 5678 --pin "$HSM_PIN" > /dev/null
p11() { pkcs11-tool --module "$module" --token-label release --login --pin "$HSM_PIN" "$@" > /dev/null; }
p11 --keypairgen --key-type rsa:2048 --label release-rsa --id 01
p11 --keypairgen --key-type EC:prime256v1 --label release-p256 --id 02

# The public halves, read from the token, in the forms the devices hold.
p11 --read-object --type pubkey --label release-rsa -o rsa_pub.der
openssl pkey -pubin -inform DER -in rsa_pub.der -out release_rsa.pub
"$@" pubkey --key release_rsa.pub > pub_key
p11 --read-object --type pubkey --label release-p256 -o p256_pub.der
openssl pkey -pubin -inform DER -in p256_pub.der -out pub_key_p256

# The package, both signatures made inside the token.
head -c 300000 /dev/urandom > kernel.img
head -c 400000 /dev/urandom > program.img
sign="openssl pkeyutl -engine pkcs11 -keyform engine -passin env:HSM_PIN -sign -inkey"
"$@" create -o Program.bin --inner V2.01.0002 --second hsm --public R1000P02 --compat BENCH-NVR12 \
    --image kernel=kernel.img@0xc0000 --image program=program.img@0x2a0000 \
    --sign-command "$sign 'pkcs11:token=release;object=release-rsa;type=private'" --pub-key pub_key \
    --ec-sign-command "$sign 'pkcs11:token=release;object=release-p256;type=private'" --pub-key-p256 pub_key_p256
rm -f rsa_pub.der p256_pub.der release_rsa.pub
