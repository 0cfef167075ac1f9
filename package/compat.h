// SPDX-License-Identifier: Apache-2.0
// Board compatibility, the version gate and the forced boot-loader decision.
#ifndef PACKAGE_COMPAT_H
#define PACKAGE_COMPAT_H

#include "package/container.h"
#include "package/ver_cmp.h"

#include <cstddef>

#define BOARD_TEXT_SIZE 128

// The compatibility list: a board type is compared with the first 64 '$'-separated names,
// on their first 19 characters.
constexpr size_t COMPAT_NAME_WIDTH = 19;
constexpr int COMPAT_MAX_NAMES = 64;

// Characters kept of the components of a package version text, INNER$SECOND$PUBLIC$CRCSUM.
constexpr size_t VERSION_INNER_WIDTH = 128;
constexpr size_t VERSION_SECOND_WIDTH = 32;
constexpr size_t VERSION_PUB_WIDTH = 128;
constexpr size_t CRC_SUM_WIDTH = 10;  // characters of crcSum that are read

// What the validity check learnt of the versions, handed by its caller to the forced
// boot-loader decision and the update record.
struct VERSION_STATE_S {
    char szImagePubVersion[VERSION_PUB_WIDTH + 1];    // the package's PubVersion
    char szImageInnVersion[IMAGE_VERSION_SIZE];       // the package's inner version, whole
    char szLocalInnVersion[VER_FIELD_SIZE];           // the installed INN of "/.version"
};

// The components of a package version text, INNER$SECOND$PUBLIC$CRCSUM, each cut to its
// width.
struct PACKAGE_VERSION_S {
    char szInnerVersion[VERSION_INNER_WIDTH + 1];
    char szSecond[VERSION_SECOND_WIDTH + 1];
    char szPubVersion[VERSION_PUB_WIDTH + 1];
    char szCrcSum[CRC_SUM_WIDTH + 1];
    unsigned int bHasCrcSum;  // the text has a fourth component
};

// Splits a NUL-terminated version text at '$' into its first four components.
void UPDATE_SplitVersion(const char *pszVersion, PACKAGE_VERSION_S *pstOut);

// The expected CRC of a version text: its crcSum component, 0 without one.
unsigned int UPDATE_VersionCrc(const char *pszVersion);

// First line of "cat /proc/board_type" / "cat /proc/uboot_rev" without its last
// character, cut to 127; "Unknown" and -1 when nothing can be read.
int UPDATE_GetBoardType(char *pszBoardType);  // BOARD_TEXT_SIZE bytes
int UPDATE_GetUbootRev(char *pszUbootRev);    // BOARD_TEXT_SIZE bytes
// The reader behind both: runs pszCmd through a pipe.
int UPDATE_ReadCmdFirstLine(const char *pszCmd, char *pszOut);

// Compatibility check: 0 when pszBoardType agrees on its first 19 characters with one
// of the first 64 '$'-separated names of the NUL-terminated list, else -1. The list is
// left as it is.
int UPDATE_CheckCompatible(const char *pszCompatList, const char *pszBoardType);

// Validity check of a package against the device: reads "/.version", splits the package
// version text at '$', stores the expected CRC through puCrcNum, fills *pstState (the
// versions, for the caller to pass on) and applies the board and version gates. The
// version text and the list are left as they are. 0 accepted, -7 installed versions
// unreadable or package not newer, -8 not compatible.
int UPDATE_CheckUpdateValid(unsigned short ForceFlag, unsigned short CheckFlag, unsigned short UpdateType,
                            const char *pszVersion, const char *pszCompatList, unsigned int *puCrcNum,
                            VERSION_STATE_S *pstState);
// The same with another version file and another command printing the board type.
int UPDATE_CheckUpdateValidFrom(const char *pszVersionFile, const char *pszBoardTypeCmd, unsigned short ForceFlag,
                                unsigned short CheckFlag, unsigned short UpdateType, const char *pszVersion,
                                const char *pszCompatList, unsigned int *puCrcNum, VERSION_STATE_S *pstState);

// Forced boot-loader decision from the versions the validity check found and "cat
// /proc/uboot_rev": 1 when the boot loader must be written, else 0.
int UPDATE_NeedForceUboot(const VERSION_STATE_S *pstState);

// The expected package CRC of a crcSum component: its first 10 characters read as
// atoll reads them, low 32 bits.
unsigned int UPDATE_CrcSumValue(const char *pszCrcSum);
// The same on a given state and boot-loader revision line.
int UPDATE_NeedForceUbootWith(const VERSION_STATE_S *pstState, const char *pszUbootRev);
// The package's part of that decision: whether a package of this public version
// (PubVersion) forces the boot loader on the devices whose installed version and boot
// loader revision call for it.
bool UPDATE_ImageMayForceUboot(const char *pszImagePubVersion);

#endif
