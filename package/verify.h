// The verification of a package before anything of it is used or written: its CRC, then
// its signature when the device holds a public key.
#ifndef PACKAGE_VERIFY_H
#define PACKAGE_VERIFY_H

#include "base/device_tools.h"

// What one verification checks.
struct UPDATE_VERIFY_S {
    const char *pszPkgPath = nullptr;             // the local package
    unsigned int ulCrc = 0;                       // the expected package CRC (crcSum)
    bool bCheckCrc = true;                        // false: the CRC is not compared (a forced install)
    const unsigned char *pucDigest = nullptr;     // the expected digest recovered from DigSig (32 bytes)
    const char *pszKeyFile = DEVICE_PUB_KEY_FILE; // the signature is checked when this file exists
};

// Verifies the package: the CRC unless told not to, then the digest when the key file
// exists. Writes "update check crc failed.\n" or "update check digital signature
// failed.\n" (log and console) on a failure and "Count sha256 over!\n" (log file) after
// a good signature. 0, or -9 CRC mismatch, -12 signature mismatch. The caller cleans up.
int UPDATE_VerifyPackage(const UPDATE_VERIFY_S *pstVerify);

#endif
