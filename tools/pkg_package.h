// SPDX-License-Identifier: Apache-2.0
// A package as update-pkg reads it: opened without waiting on odd files, its head
// fields read one by one as the device reads them, and the rules create applies to the
// texts it writes (which info repeats on any package).
#ifndef TOOLS_PKG_PACKAGE_H
#define TOOLS_PKG_PACKAGE_H

#include "base/raii.h"
#include "package/container.h"

#include <string>
#include <string_view>
#include <vector>

// Entries of the table that end inside the head region.
constexpr unsigned int PKG_HEAD_TABLE_ENTRIES = IMAGE_HEAD_ENTRIES;  // 14

struct PKG_VIEW_S {
    std::string strPath;
    unsigned long long ullSize = 0;
    std::string strVersion;  // the version field up to its NUL
    std::string strCompat;   // the compatibility field up to its NUL
    bool bVersionUnended = false;  // the field is full without a NUL
    bool bCompatUnended = false;
    unsigned char aucDigSig[IMAGE_DIGSIG_SIZE] = {};
    unsigned int ulCount = 0;          // the table count as stored
    std::vector<SUB_IMAGE_S> entries;  // the first min(count, 14); past the file's end they read as empty
};

// Opens a package, read-only unless bWrite (a FIFO or a device is refused without waiting on it) and
// reads its head. Files too short to hold the table count are refused; shorter than
// the head region is fine, as on the device (what is missing reads as zeros). With
// bNeedTable a count of 0 is refused too. 0, or PKG_EXIT_BAD_INPUT after one line.
int PKG_OpenPackage(const char *pszPath, bool bWrite, bool bNeedTable, UniqueFd *pFd, PKG_VIEW_S *pstView);

// The version components as the device splits them (every component, not only four).
std::vector<std::string> PKG_VersionParts(const std::string &strVersion);
// The expected CRC as the device reads it from the version text (0 without a fourth
// component).
unsigned int PKG_StoredCrc(const std::string &strVersion);

// Whether a public version is one devices compare: it parses, or it ends in 'T' (a test
// build, which every device takes as newer).
bool PKG_PublicVersionParses(const std::string &strPub);

// A finding of create's rules: refused (create stops) or a warning.
struct PKG_FINDING_S {
    bool bRefused;
    std::string strText;
};
// The version text's first three components (INNER, SECOND, PUBLIC) and the length the
// whole text has or will have with the CRC.
void PKG_CheckVersionText(const std::vector<std::string> &parts, size_t ulTextLen,
                          std::vector<PKG_FINDING_S> *pvecFindings);
void PKG_CheckCompatText(std::string_view svCompat, std::vector<PKG_FINDING_S> *pvecFindings);

// What the device makes of a customization archive (package/oem_archive.h): whether its
// zip directory reads, and the entries it leaves out, with why.
struct PKG_ARCHIVE_LEFT_OUT_S {
    std::string strName;
    const char *pszWhy;
};
struct PKG_CUSTOM_ARCHIVE_S {
    bool bZip = false;
    std::vector<PKG_ARCHIVE_LEFT_OUT_S> leftOut;
};
// Reads the archive of ullLength bytes at ullOffset of fd (entry ulIndex of a package, or
// the file create puts there) into *pstArchive and adds the warnings it calls for.
void PKG_CheckCustomArchive(int fd, uint64_t ullOffset, uint64_t ullLength, unsigned int ulIndex,
                            PKG_CUSTOM_ARCHIVE_S *pstArchive, std::vector<std::string> *pvecWarnings);

#endif
