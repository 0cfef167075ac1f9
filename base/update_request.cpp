// SPDX-License-Identifier: Apache-2.0
#include "base/update_request.h"

#include "base/text_util.h"

#include <cstring>

void UPDATE_GetFilePath(const UPDATE_REQUEST_S *pstReq, char *pszRemoteFile, char *pszLocalFile)
{
    if (pstReq->PathFlag == 1) {
        UPDATE_CopyText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_FieldText(pstReq->LocalPath, UPDATE_PATH_SIZE));
        UPDATE_AppendText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, "/");
        UPDATE_AppendText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_PACKAGE_NAME);
        // Every package a run fetches, and every local one (copied there as it is
        // read, UPDATE_GetImageHead), is used from the updater's own RAM copy; so is
        // the HTTP download, whatever directory the request names.
        if (pstReq->TransType == UPDATE_TRANS_TFTP || pstReq->TransType == UPDATE_TRANS_FTP ||
            pstReq->TransType == UPDATE_TRANS_LOCAL || pstReq->TransType == UPDATE_TRANS_CLOUD) {
            UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE, UPDATE_TMP_PACKAGE);
        } else {
            UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE, pszRemoteFile);
        }
    } else if (pstReq->TransType == UPDATE_TRANS_CLOUD) {
        UPDATE_CopyText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_TMP_PACKAGE);
        UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE, UPDATE_TMP_PACKAGE);
    } else {
        UPDATE_CopyText(pszRemoteFile, UPDATE_FILE_PATH_SIZE, UPDATE_PACKAGE_NAME);
        UPDATE_CopyText(pszLocalFile, UPDATE_FILE_PATH_SIZE, UPDATE_TMP_PACKAGE);
    }
}
