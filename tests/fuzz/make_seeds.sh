#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the build-time part of the fuzz targets' seed corpus: a test key pair (its
# public half is the fixed key of the signature and update-pkg info targets) and
# packages made by update-pkg, signed and unsigned, with one to all the entries of the
# build's board, plus the unit-test fixtures of the formats that have them.
#   make_seeds.sh UPDATE_PKG OPENSSL SOURCE_DIR OUT_DIR
set -eu
pkg=$1 openssl=$2 src=$3 out=$4
mkdir -p "$out"
cd "$out"
[ -s key.pem ] || "$openssl" genrsa -traditional -out key.pem 2048 2>/dev/null || "$openssl" genrsa -out key.pem 2048
"$pkg" pubkey --key key.pem > pub_key
[ -s ec.pem ] || "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
"$openssl" pkey -in ec.pem -pubout -out pub_key_p256
mkdir -p images package signature pkg_info version compat ordered_sig
printf 'kernel image\n' > images/kernel
head -c 3000 /dev/zero | tr '\0' 'p' > images/program
printf '\177ELF\1\1\1\0' > images/updater
printf 'PK\3\4 not a real archive' > images/custom
printf 'uboot' > images/uboot
make() {
    name=$1
    shift
    "$pkg" create -o "package/$name" "$@" >/dev/null
}
make full_signed --version 'R7 build 41$rc1$B1234P05' --compat 'NVR12$NVR12B' \
    --image 3=images/kernel --image 4=images/program --image 8=images/updater --image 10=images/custom --force \
    --key key.pem --allow-weak-key
make kernel_signed --version 'inner$x$B1234P05L06C78901' --compat 'NVR12' --image 3=images/kernel \
    --key key.pem --allow-weak-key
make program_unsigned --version 'inner$$B1234' --compat 'A$B$NVR12$C' --image 4=images/program
make two_entries --version 'v$x$D1234T' --compat 'NVR12' --image 2=images/uboot --image 4=images/program
# The same claiming a count of 0xffffffff, and cut right after the count.
cp package/two_entries package/huge_count
printf '\377\377\377\377' | dd of=package/huge_count bs=1 seek=2048 conv=notrunc 2>/dev/null
head -c 2052 package/huge_count > package/huge_count_bare
# Packages with the ordered signature in the trailer of their signature area: SHA-256
# over "UPDSIG2\0", the file length and the block hashes (DigSig read as zeros), signed
# with the P-256 test key.
for f in full_signed kernel_signed program_unsigned; do
    python3 - "package/$f" ordered.digest <<'PY'
import hashlib, struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
view = data[:1536] + bytes(512) + data[2048:]
hashes = b''.join(hashlib.sha256(view[i:i + 262144]).digest() for i in range(0, len(view), 262144))
open(sys.argv[2], 'wb').write(hashlib.sha256(b'UPDSIG2\0' + struct.pack('<Q', len(data)) + hashes).digest())
PY
    "$openssl" pkeyutl -sign -inkey ec.pem -in ordered.digest -out ordered.der
    python3 - "package/$f" ordered.der "ordered_sig/$f" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
der = open(sys.argv[2], 'rb').read()
data[1952:2048] = (b'UPDSIG2\0' + bytes([1, len(der), 0, 0]) + der).ljust(96, b'\0')
open(sys.argv[3], 'wb').write(data)
PY
done
for f in package/*; do
    cp "$f" signature/
    cp "$f" pkg_info/
done
cp "$src"/tests/unit/fixtures/version_report/version_* version/
touch stamp
