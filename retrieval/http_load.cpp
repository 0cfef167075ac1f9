#include "retrieval/http_load.h"

int UPDATE_HttpLoad(const char *pszUrl)
{
    (void)pszUrl;
    return -1;
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S *pstDownloadStat)
{
    (void)pstDownloadStat;
    return -1;
}

size_t UPDATE_HttpWriteData(void *pData, size_t ulSize, size_t ulCount, void *pStream)
{
    (void)pData;
    (void)ulSize;
    (void)ulCount;
    (void)pStream;
    return 0;
}

int UPDATE_HttpProgress(void *pUser, curl_off_t llDlTotal, curl_off_t llDlNow, curl_off_t llUlTotal,
                        curl_off_t llUlNow)
{
    (void)pUser;
    (void)llDlTotal;
    (void)llDlNow;
    (void)llUlTotal;
    (void)llUlNow;
    return 0;
}
