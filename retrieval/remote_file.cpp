#include "retrieval/remote_file.h"

int UPDATE_BuildLoadCmd(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile, const char *pszUrl, char *pszCmd)
{
    (void)usTransType;
    (void)pszRemoteAddr;
    (void)pszUserName;
    (void)pszPassword;
    (void)pszRemoteFile;
    (void)pszUrl;
    if (pszCmd != nullptr) {
        pszCmd[0] = '\0';
    }
    return -1;
}

int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                         const char *pszPassword, const char *pszRemoteFile, const char *pszUrl)
{
    (void)usTransType;
    (void)pszRemoteAddr;
    (void)pszUserName;
    (void)pszPassword;
    (void)pszRemoteFile;
    (void)pszUrl;
    return -1;
}

int UPDATE_GetImageHead(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile, const char *pszLocalFile,
                        const char *pszUrl, char *pszVersion, char *pszCompatList, unsigned char *pucDigest)
{
    (void)usTransType;
    (void)pszRemoteAddr;
    (void)pszUserName;
    (void)pszPassword;
    (void)pszRemoteFile;
    (void)pszLocalFile;
    (void)pszUrl;
    (void)pszVersion;
    (void)pszCompatList;
    (void)pucDigest;
    return -1;
}
