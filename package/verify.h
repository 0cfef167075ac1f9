// SPDX-License-Identifier: Apache-2.0
// The verification of a package before anything of it is used or written: its CRC, then
// its signature when the device holds a public key, both counted in one read pass.
#ifndef PACKAGE_VERIFY_H
#define PACKAGE_VERIFY_H

#include "base/device_tools.h"
#include "package/package_pass.h"

// What one verification checks, and what its pass found.
struct UPDATE_VERIFY_S {
    const char *pszPkgPath = nullptr;             // the local package
    unsigned int ulCrc = 0;                       // the expected package CRC (crcSum)
    bool bCheckCrc = true;                        // false: the CRC is not compared (a forced install)
    const unsigned char *pucDigest = nullptr;     // the expected digest recovered from DigSig (32 bytes)
    const char *pszKeyFile = DEVICE_PUB_KEY_FILE; // the signature is checked when this file exists
    const char *pszP256KeyFile = DEVICE_PUB_KEY_P256_FILE; // the ordered signature: likewise
    unsigned int ulThreads = 0;                   // hashing threads; 0: UPDATE_PassThreads()

    // Filled by the pass: the CRC when compared; the digest, the block hashes (file
    // order) and the bytes read when either key file exists.
    UPDATE_PASS_S stPass;
};

// Verifies the package: the CRC unless told not to, then the digest when the key file
// exists, from one read of the file. Writes "update check crc failed.\n" or "update
// check digital signature failed.\n" (log and console) on a failure and "Count sha256
// over!\n" (log file) after a good signature; a CRC mismatch is reported as such and
// nothing is said of the signature then. Then, when the P-256 key file exists, the
// ordered signature, whatever the RSA key file says. 0, or -9 CRC mismatch, -12
// signature mismatch, -13 ordered signature absent, malformed or wrong, or its key file
// unusable. The caller cleans up.
int UPDATE_VerifyPackage(UPDATE_VERIFY_S *pstVerify);

// The package CRC against ulCrc, with its log lines. 0 equal; -1 a mismatch or when it
// cannot be counted; -3 when the package cannot be opened.
int UPDATE_CheckCrc(unsigned int ulCrc, const char *pszBinFile);

// The package digest against the expected one (all 32 bytes), with its log lines. The
// package is opened read-only and never written: the DigSig area reads as zeros in
// memory. 0 equal, -1 different or not computable, -3 the package cannot be opened.
int UPDATE_CheckDigSig(const char *pszBinFile, const unsigned char *pucDigest);

#endif
