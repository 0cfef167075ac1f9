// SPDX-License-Identifier: Apache-2.0
// The ordered signature's trailer and digest.
#include "package/ordered_sig.h"

#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "package/digsig.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The checks run from mark to header to padding, and *pstSig is written only after all of them
// pass, so on ABSENT or MALFORMED the caller's structure keeps what it held.
UPDATE_ORDERED_SIG_E UPDATE_ParseOrderedSig(const unsigned char *pucDigSig, UPDATE_ORDERED_SIG_S *pstSig)
{
    const unsigned char *pucTrailer = pucDigSig + ORDERED_SIG_IN_AREA;
    if (memcmp(pucTrailer, ORDERED_SIG_MAGIC, sizeof(ORDERED_SIG_MAGIC)) != 0) {
        return ORDERED_SIG_ABSENT;
    }
    unsigned char ucForm = pucTrailer[8];
    size_t ulLen = pucTrailer[9];
    // The length byte can say up to 255 while aucDer holds 72, so this bound must come before the
    // copy below.
    if (ucForm != ORDERED_SIG_FORM_P256 || ulLen == 0 || ulLen > ORDERED_SIG_DER_MAX || pucTrailer[10] != 0 ||
        pucTrailer[11] != 0) {
        return ORDERED_SIG_MALFORMED;
    }
    // One encoding per signature: nothing but zeros after the DER.
    for (size_t i = ORDERED_SIG_DER_OFFSET + ulLen; i < ORDERED_SIG_TRAILER_SIZE; ++i) {
        // With a length of 70 the DER ends at trailer byte 81, and bytes 82 to 95 must be zero.
        if (pucTrailer[i] != 0) {
            return ORDERED_SIG_MALFORMED;
        }
    }
    pstSig->ucForm = ucForm;
    pstSig->ulDerLen = ulLen;
    // Clearing first keeps bytes of an earlier, longer signature out of a reused structure.
    memset(pstSig->aucDer, 0, sizeof(pstSig->aucDer));
    memcpy(pstSig->aucDer, pucTrailer + ORDERED_SIG_DER_OFFSET, ulLen);
    return ORDERED_SIG_PRESENT;
}

int UPDATE_BuildOrderedSig(const unsigned char *pucDer, size_t ulDerLen, unsigned char *pucDigSig)
{
    // Refusing before the first write leaves the area untouched on failure, and the limit of 72
    // lets the length fit its single byte.
    if (ulDerLen == 0 || ulDerLen > ORDERED_SIG_DER_MAX) {
        return UPDATE_ERR_GENERAL;
    }
    unsigned char *pucTrailer = pucDigSig + ORDERED_SIG_IN_AREA;
    // Zeroing all 96 bytes supplies the two zero header bytes and the padding that
    // UPDATE_ParseOrderedSig insists on, even when a longer signature stood here before.
    memset(pucTrailer, 0, ORDERED_SIG_TRAILER_SIZE);
    memcpy(pucTrailer, ORDERED_SIG_MAGIC, sizeof(ORDERED_SIG_MAGIC));
    pucTrailer[8] = ORDERED_SIG_FORM_P256;
    pucTrailer[9] = static_cast<unsigned char>(ulDerLen);
    memcpy(pucTrailer + ORDERED_SIG_DER_OFFSET, pucDer, ulDerLen);
    return 0;
}

int UPDATE_OrderedDigest(uint64_t ullFileLen, const unsigned char *pucBlockHashes, size_t ulBlocks,
                         unsigned char *pucDigest)
{
    // The division rounds up: 600000 bytes need (600000 + 262143) / 262144 = 3 blocks, the last
    // holding 75712 bytes. A length of 0 needs 0 blocks.
    if (ulBlocks != (ullFileLen + UPDATE_BLOCK_SIZE - 1) / UPDATE_BLOCK_SIZE) {
        return UPDATE_ERR_GENERAL;
    }
    unsigned char aucPrefix[sizeof(ORDERED_SIG_MAGIC) + 8];
    memcpy(aucPrefix, ORDERED_SIG_MAGIC, sizeof(ORDERED_SIG_MAGIC));
    for (size_t i = 0; i < 8; ++i) {
        // Shifting gives the same byte order on any host: 600000 is 0x927C0 and is stored as C0 27
        // 09 followed by five zeros.
        aucPrefix[sizeof(ORDERED_SIG_MAGIC) + i] = static_cast<unsigned char>(ullFileLen >> (8 * i));
    }
    // Hashing two pieces avoids joining them in a new buffer; for 3 blocks they make 16 + 96 = 112
    // bytes.
    const UPDATE_HASH_PIECE_S astPieces[] = {
        {aucPrefix, sizeof(aucPrefix)},
        {pucBlockHashes, ulBlocks * ORDERED_SIG_HASH_SIZE},
    };
    return UPDATE_Sha256Pieces(astPieces, sizeof(astPieces) / sizeof(astPieces[0]), pucDigest);
}

int UPDATE_PassOrderedDigest(const UPDATE_PASS_S *pstPass, unsigned char *pucDigest)
{
    // A count without hashes would have the digest read through a null pointer. A pass with bytes
    // but a count of 0 is refused by the block count check in UPDATE_OrderedDigest.
    if (pstPass->ulBlockCount > 0 && !pstPass->pucBlockHashes) {
        return UPDATE_ERR_GENERAL;
    }
    return UPDATE_OrderedDigest(pstPass->ullBytes, pstPass->pucBlockHashes.get(), pstPass->ulBlockCount, pucDigest);
}

int UPDATE_CountOrderedDigest(int fd, unsigned char *pucDigest)
{
    UPDATE_PASS_S stPass;
    // Without bDigest the pass starts after the image head and hands over no block hashes.
    stPass.bDigest = true;
    if (UPDATE_ReadPass(fd, &stPass) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    return UPDATE_PassOrderedDigest(&stPass, pucDigest);
}

int UPDATE_CheckOrderedSig(const char *pszPkgPath, const char *pszKeyFile, const UPDATE_PASS_S *pstPass)
{
    const char *pszWhy = nullptr;
    P256Key pstKey = UPDATE_P256ReadPublicKey(pszKeyFile, &pszWhy);
    if (!pstKey) {
        // pszWhy is worded to finish this sentence after the file name.
        UPDATE_Log("update check ordered signature failed: the key file %s %s.\n", pszKeyFile, pszWhy);
        return UPDATE_ERR_ORDERED_SIG;
    }
    UniqueFd fd(open(pszPkgPath, O_RDONLY | O_CLOEXEC));
    unsigned char aucDigSig[IMAGE_DIGSIG_SIZE];
    // A file that ends before offset 2048 gives a short count and is refused here, so the parser
    // gets a full area.
    if (!fd.valid() || pread(fd.get(), aucDigSig, sizeof(aucDigSig), IMAGE_DIGSIG_OFFSET) !=
                           static_cast<ssize_t>(sizeof(aucDigSig))) {
        UPDATE_Log("update check ordered signature failed: the package cannot be read.\n");
        return UPDATE_ERR_ORDERED_SIG;
    }
    UPDATE_ORDERED_SIG_S stSig;
    UPDATE_ORDERED_SIG_E eState = UPDATE_ParseOrderedSig(aucDigSig, &stSig);
    if (eState != ORDERED_SIG_PRESENT) {
        UPDATE_Log("update check ordered signature failed: %s.\n",
                   eState == ORDERED_SIG_ABSENT ? "the package carries none" : "its trailer is malformed");
        return UPDATE_ERR_ORDERED_SIG;
    }
    unsigned char aucDigest[ORDERED_SIG_HASH_SIZE];
    // The null test must stand first, since UPDATE_PassOrderedDigest dereferences the pass.
    if (pstPass == nullptr || UPDATE_PassOrderedDigest(pstPass, aucDigest) != 0) {
        UPDATE_Log("update check ordered signature failed: the package cannot be read.\n");
        return UPDATE_ERR_ORDERED_SIG;
    }
    if (UPDATE_P256Verify(pstKey.get(), aucDigest, stSig.aucDer, stSig.ulDerLen) != 0) {
        UPDATE_Log("update check ordered signature failed: the signature does not match the package and the key "
                   "of %s.\n",
                   pszKeyFile);
        return UPDATE_ERR_ORDERED_SIG;
    }
    UPDATE_LogFile("ordered signature good.\n");
    return 0;
}
