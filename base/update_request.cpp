// SPDX-License-Identifier: Apache-2.0
#include "base/update_request.h"

#include "base/text_util.h"
#include "base/transfer_type.h"

#include <cstring>

void UPDATE_GetFilePath(const UPDATE_REQUEST_S *pstReq, char *pszRemoteFile, char *pszLocalFile)
{
    // Every package is used where its transfer type lands it: the updater's own RAM copy
    // of a fetched package, of the HTTP download (whatever directory the request names)
    // and of a local one (copied there as it is read, UPDATE_GetImageHead).
    const TRANS_TYPE_S *pstTrans = UPDATE_FindTransType(pstReq->TransType);
    if (pstReq->PathFlag == 1) {
        UPDATE_CopyText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_FieldText(pstReq->LocalPath, UPDATE_PATH_SIZE));
        UPDATE_AppendText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, "/");
        UPDATE_AppendText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_PACKAGE_NAME);
        UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE,
                        pstTrans != nullptr ? pstTrans->pszPackage : pszRemoteFile);
        return;
    }
    // The HTTP download names no file on a server (its URL does): its remote name is
    // where it lands.
    UPDATE_CopyText(pszRemoteFile, UPDATE_FILE_PATH_SIZE,
                    UPDATE_TransBrings(pstReq->TransType, TRANS_RETRIEVAL_E::HTTP) ? pstTrans->pszPackage
                                                                                   : UPDATE_PACKAGE_NAME);
    UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE,
                    pstTrans != nullptr ? pstTrans->pszPackage : UPDATE_TMP_PACKAGE);
}
