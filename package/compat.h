// Board compatibility, the version gate and the forced boot-loader decision.
#ifndef PACKAGE_COMPAT_H
#define PACKAGE_COMPAT_H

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

struct VERSION_STATE_S {
    char szImagePubVersion[VERSION_PUB_WIDTH + 1];  // the package's PubVersion
    char szLocalInnVersion[VER_FIELD_SIZE];  // the installed INN of "/.version"
};

// Process-wide version state, written by UPDATE_CheckUpdateValid.
extern VERSION_STATE_S g_stVersionState;

// First line of "cat /proc/board_type" / "cat /proc/uboot_rev" without its last
// character, cut to 127; "Unknown" and -1 when nothing can be read.
int UPDATE_GetBoardType(char *pszBoardType);  // BOARD_TEXT_SIZE bytes
int UPDATE_GetUbootRev(char *pszUbootRev);    // BOARD_TEXT_SIZE bytes
// The reader behind both: runs pszCmd through a pipe.
int UPDATE_ReadCmdFirstLine(const char *pszCmd, char *pszOut);

// Compatibility check: 0 when pszBoardType agrees on its first 19 characters with one
// of the first 64 '$'-separated names of the NUL-terminated list, else -1. Each '$' of
// the examined part of the list becomes a NUL.
int UPDATE_CheckCompatible(char *pszCompatList, const char *pszBoardType);

// Validity check of a package against the device: reads "/.version", splits the package
// version text at '$' (it then holds its first component only), stores the expected CRC
// through puCrcNum, fills g_stVersionState and applies the board and version gates.
// 0 accepted, -7 installed versions unreadable or package not newer, -8 not compatible.
int UPDATE_CheckUpdateValid(unsigned short ForceFlag, unsigned short CheckFlag, unsigned short UpdateType,
                            char *pszVersion, char *pszCompatList, unsigned int *puCrcNum);
// The same with another version file and another command printing the board type.
int UPDATE_CheckUpdateValidFrom(const char *pszVersionFile, const char *pszBoardTypeCmd, unsigned short ForceFlag,
                                unsigned short CheckFlag, unsigned short UpdateType, char *pszVersion,
                                char *pszCompatList, unsigned int *puCrcNum);

// Forced boot-loader decision from g_stVersionState and "cat /proc/uboot_rev": 1 when the
// boot loader must be written, else 0.
int UPDATE_NeedForceUboot(void);

// The expected package CRC of a crcSum component: its first 10 characters read as
// atoll reads them, low 32 bits.
unsigned int UPDATE_CrcSumValue(const char *pszCrcSum);
// The same on a given state and boot-loader revision line.
int UPDATE_NeedForceUbootWith(const VERSION_STATE_S *pstState, const char *pszUbootRev);

#endif
