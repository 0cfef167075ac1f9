// SPDX-License-Identifier: Apache-2.0
// The ordered signature: the trailer of the signature area, the ordered digest of the
// package and its P-256 check with a fixed test key (made at build time,
// UPDATE_FUZZ_P256_KEY); and the ordered digest from a file length and block hashes
// read from the input's start (8 bytes little-endian, then 32 bytes per block).
#include "fuzz_support.h"

#include "package/container.h"
#include "package/ordered_sig.h"
#include "package/verify.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    unsigned char aucDigSig[IMAGE_DIGSIG_SIZE];
    fuzz::DigSigOf(pucData, ulSize, aucDigSig);
    UPDATE_ORDERED_SIG_S stSig;
    UPDATE_ORDERED_SIG_E enSig = UPDATE_ParseOrderedSig(aucDigSig, &stSig);
    if (enSig == ORDERED_SIG_PRESENT && (stSig.ulDerLen == 0 || stSig.ulDerLen > ORDERED_SIG_DER_MAX)) {
        abort();
    }
    if (enSig == ORDERED_SIG_PRESENT) {
        // What is read back is what a trailer built from it holds.
        unsigned char aucBuilt[IMAGE_DIGSIG_SIZE];
        memcpy(aucBuilt, aucDigSig, sizeof(aucBuilt));
        if (UPDATE_BuildOrderedSig(stSig.aucDer, stSig.ulDerLen, aucBuilt) != 0 ||
            memcmp(aucBuilt, aucDigSig, sizeof(aucBuilt)) != 0) {
            abort();
        }
    }

    if (ulSize >= 8) {
        uint64_t ullLen = 0;
        memcpy(&ullLen, pucData, sizeof(ullLen));
        unsigned char aucDigest[ORDERED_SIG_HASH_SIZE];
        UPDATE_OrderedDigest(ullLen, pucData + 8, (ulSize - 8) / ORDERED_SIG_HASH_SIZE, aucDigest);
    }

    const std::string strPkg = fuzz::WriteInput("Program.bin", pucData, ulSize);
    // The device's verification with only the P-256 key present: one read pass, then the
    // ordered signature over its block hashes.
    UPDATE_VERIFY_S stVerify;
    stVerify.pszPkgPath = strPkg.c_str();
    stVerify.bCheckCrc = false;
    stVerify.pszKeyFile = "/nonexistent/pub_key";
    stVerify.pszP256KeyFile = UPDATE_FUZZ_P256_KEY;
    stVerify.ulThreads = 1;
    UPDATE_VerifyPackage(&stVerify);
    return 0;
}
