#include "package/verify.h"

#include "base/update_error.h"
#include "base/update_log.h"
#include "package/crc.h"
#include "package/digsig.h"

#include <unistd.h>

int UPDATE_VerifyPackage(const UPDATE_VERIFY_S *pstVerify)
{
    if (pstVerify->bCheckCrc && UPDATE_CheckCrc(pstVerify->ulCrc, pstVerify->pszPkgPath) != 0) {
        UPDATE_Log("update check crc failed.\n");
        return UPDATE_ERR_CRC;
    }
    if (access(pstVerify->pszKeyFile, F_OK) == 0) {
        if (UPDATE_CheckDigSig(pstVerify->pszPkgPath, pstVerify->pucDigest) != 0) {
            UPDATE_Log("update check digital signature failed.\n");
            return UPDATE_ERR_SIGNATURE;
        }
        UPDATE_LogFile("Count sha256 over!\n");
    }
    return 0;
}
