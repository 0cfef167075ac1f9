// SPDX-License-Identifier: Apache-2.0
// The one file reader of the tests (host and device): the whole content of a file, bytes
// as they are, or empty when it cannot be opened (Exists tells the two apart).
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

inline std::string ReadText(const std::string &strPath)
{
    std::string strText;
    FILE *pstFile = fopen(strPath.c_str(), "rb");
    if (pstFile == nullptr) {
        return strText;
    }
    char acBuf[65536];
    size_t ulGot;
    while ((ulGot = fread(acBuf, 1, sizeof(acBuf), pstFile)) > 0) {
        strText.append(acBuf, ulGot);
    }
    fclose(pstFile);
    return strText;
}

// Whether something (a link too, followed or not) stands at strPath.
inline bool Exists(const std::string &strPath)
{
    struct stat stInfo;
    return lstat(strPath.c_str(), &stInfo) == 0;
}

#endif
