// SPDX-License-Identifier: Apache-2.0
#include "package/verify.h"

#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "package/ordered_sig.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The checks of one read pass and their results (-1 for a check not reached).
struct CHECKS_S {
    bool bCrc = false;
    unsigned int ulCrc = 0;
    bool bDigest = false;
    const unsigned char *pucDigest = nullptr;
    bool bBlockHashes = false;  // the block hashes also without the digest's comparison
    // Each result starts as a failure, so a return before its check leaves it failed and success
    // has to be set explicitly.
    int lCrcRet = UPDATE_ERR_GENERAL;
    int lDigestRet = UPDATE_ERR_GENERAL;
    int lPassRet = UPDATE_ERR_GENERAL;  // the read pass itself
};

// Reads the package once for the checks asked and writes the log lines of each, the
// CRC's first; the digest is not looked at after a failed CRC.
void RunChecks(const char *pszBinFile, unsigned int ulThreads, CHECKS_S *pstChecks, UPDATE_PASS_S *pstPass)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.valid()) {
        // Only the first check asked reports the open failure. When just the block hashes were
        // wanted no line is written, and lPassRet stays an error for the caller to see.
        if (pstChecks->bCrc) {
            UPDATE_LogFile("open file %s failed!\n", pszBinFile);
            pstChecks->lCrcRet = UPDATE_ERR_OPEN;
        } else if (pstChecks->bDigest) {
            UPDATE_LogFile("open packet file failed!\n");
            pstChecks->lDigestRet = UPDATE_ERR_OPEN;
        }
        return;
    }
    pstPass->bCrc = pstChecks->bCrc;
    // One switch of the pass covers both the digest and the block hashes, so wanting the hashes
    // alone also computes the digest, which is then not compared.
    pstPass->bDigest = pstChecks->bDigest || pstChecks->bBlockHashes;
    pstPass->bMaskDigSig = true;
    pstPass->ulThreads = ulThreads;
    int lRet = UPDATE_ReadPass(fd.get(), pstPass);
    pstChecks->lPassRet = lRet;
    fd.reset();
    if (pstChecks->bCrc) {
        if (lRet != 0) {
            UPDATE_LogFile("Count crc failed!\n");
            return;
        }
        UPDATE_LogFile("Read head crc: %u, count file crc: %u.\n", pstChecks->ulCrc, pstPass->ulCrc);
        // A mismatch leaves lDigestRet at its failing start value, even if the pass has already
        // computed the digest.
        if (pstChecks->ulCrc != pstPass->ulCrc) {
            return;
        }
        pstChecks->lCrcRet = 0;
    }
    if (pstChecks->bDigest) {
        UPDATE_LogFile("start check sha256!\n");
        if (lRet != 0) {
            UPDATE_LogFile("Count 256 failed!\n");
            return;
        }
        if (memcmp(pstChecks->pucDigest, pstPass->aucDigest, UPDATE_DIGEST_SIZE) != 0) {
            UPDATE_LogFile("Head DigSig is not equal to DigSigResult!\n");
            return;
        }
        UPDATE_LogFile("Head DigSig is equal to DigSigResult!\n");
        pstChecks->lDigestRet = 0;
    }
}

// One check on its own: the CRC against ulCrc, or with pucDigest the digest.
int CheckOne(const char *pszBinFile, unsigned int ulCrc, const unsigned char *pucDigest)
{
    CHECKS_S stChecks;
    // The pointer picks the check: exactly one of the two flags is set, and only that result is
    // returned.
    stChecks.bCrc = pucDigest == nullptr;
    stChecks.ulCrc = ulCrc;
    stChecks.bDigest = pucDigest != nullptr;
    stChecks.pucDigest = pucDigest;
    UPDATE_PASS_S stPass;
    RunChecks(pszBinFile, 0, &stChecks, &stPass);
    return stChecks.bCrc ? stChecks.lCrcRet : stChecks.lDigestRet;
}

}  // namespace

int UPDATE_CheckCrc(unsigned int ulCrc, const char *pszBinFile)
{
    return CheckOne(pszBinFile, ulCrc, nullptr);
}

// pucDigest must not be null, since CheckOne takes null as the request for the CRC check.
int UPDATE_CheckDigSig(const char *pszBinFile, const unsigned char *pucDigest)
{
    return CheckOne(pszBinFile, 0, pucDigest);
}

int UPDATE_VerifyPackage(UPDATE_VERIFY_S *pstVerify)
{
    CHECKS_S stChecks;
    stChecks.bCrc = pstVerify->bCheckCrc;
    stChecks.ulCrc = pstVerify->ulCrc;
    // Only existence is tested; the key is not read here, as pucDigest already holds the recovered
    // digest. It must point to a full digest whenever this file exists.
    stChecks.bDigest = access(pstVerify->pszKeyFile, F_OK) == 0;
    stChecks.pucDigest = pstVerify->pucDigest;
    bool bOrdered = access(pstVerify->pszP256KeyFile, F_OK) == 0;
    stChecks.bBlockHashes = bOrdered;
    if (stChecks.bCrc || stChecks.bDigest || stChecks.bBlockHashes) {
        RunChecks(pstVerify->pszPkgPath, pstVerify->ulThreads, &stChecks, &pstVerify->stPass);
    }
    // Judged before the digest because RunChecks stops at a bad CRC with lDigestRet still failed;
    // the other order would report a CRC mismatch as a signature failure.
    if (stChecks.bCrc && stChecks.lCrcRet != 0) {
        UPDATE_Log("update check crc failed.\n");
        return UPDATE_ERR_CRC;
    }
    if (stChecks.bDigest) {
        if (stChecks.lDigestRet != 0) {
            UPDATE_Log("update check digital signature failed.\n");
            return UPDATE_ERR_SIGNATURE;
        }
        UPDATE_LogFile("Count sha256 over!\n");
    }
    // A failed pass gets here only when neither the CRC nor the digest was asked, since either
    // would have returned above. Its block hashes are not valid then, so null is passed in place
    // of stPass.
    if (bOrdered && UPDATE_CheckOrderedSig(pstVerify->pszPkgPath, pstVerify->pszP256KeyFile,
                                           stChecks.lPassRet == 0 ? &pstVerify->stPass : nullptr) != 0) {
        return UPDATE_ERR_ORDERED_SIG;
    }
    return 0;
}
