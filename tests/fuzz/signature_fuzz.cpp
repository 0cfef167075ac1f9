// SPDX-License-Identifier: Apache-2.0
// The signature block of a package with a fixed test key (made at build time,
// UPDATE_FUZZ_PUB_KEY): the RSA block at offset 1536 turned into the expected digest,
// then the digest of the whole package compared with it.
#include "fuzz_support.h"

#include "package/container.h"
#include "package/digsig.h"
#include "package/verify.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    unsigned char aucDigSig[IMAGE_DIGSIG_SIZE];
    fuzz::DigSigOf(pucData, ulSize, aucDigSig);
    unsigned char aucDigest[UPDATE_DIGEST_SIZE];
    if (UPDATE_RsaDecryptFrom(UPDATE_FUZZ_PUB_KEY, aucDigSig, aucDigest) != 0) {
        return 0;
    }
    const std::string strPkg = fuzz::WriteInput("Program.bin", pucData, ulSize);
    UPDATE_CheckDigSig(strPkg.c_str(), aucDigest);
    return 0;
}
