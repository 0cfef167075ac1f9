// SPDX-License-Identifier: Apache-2.0
// The running test program as it stood when the process started: its path and its first
// bytes (an ELF header for this machine). A test that gives itself a private /tmp
// (private_tmp.h) hides a program that itself lies under /tmp (and under qemu-user even
// /proc/self/exe is answered through that path), so what the tests need of it is read
// here, before main and before any test enters its private mounts.
#ifndef TESTS_UNIT_OWN_PROGRAM_H
#define TESTS_UNIT_OWN_PROGRAM_H

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

struct OWN_PROGRAM_S {
    std::string strPath;  // empty when /proc/self/exe could not be read
    std::string strHead;  // the first 4 KiB of the program
};

inline OWN_PROGRAM_S ReadOwnProgram()
{
    OWN_PROGRAM_S stOwn;
    char szPath[PATH_MAX] = {};
    ssize_t lLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (lLen > 0) {
        stOwn.strPath.assign(szPath, static_cast<size_t>(lLen));
    }
    FILE *pstFile = fopen("/proc/self/exe", "rb");
    if (pstFile != nullptr) {
        char acHead[4096];
        size_t ulGot = fread(acHead, 1, sizeof(acHead), pstFile);
        stOwn.strHead.assign(acHead, ulGot);
        fclose(pstFile);
    }
    return stOwn;
}

// Read during the static initialisation of the test program.
inline const OWN_PROGRAM_S g_stOwnProgram = ReadOwnProgram();

inline const OWN_PROGRAM_S &OwnProgram()
{
    return g_stOwnProgram;
}

#endif
