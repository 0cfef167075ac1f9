// Board compatibility, the version gate and the forced boot-loader decision.
#ifndef PACKAGE_COMPAT_H
#define PACKAGE_COMPAT_H

#define BOARD_TEXT_SIZE 128

struct VERSION_STATE_S {
    char szImagePubVersion[129];  // the package's PubVersion
    char szLocalInnVersion[129];  // the installed INN of "/.version"
};

// Process-wide version state, written by UPDATE_CheckUpdateValid.
extern VERSION_STATE_S g_stVersionState;

// First line of "cat /proc/board_type" / "cat /proc/uboot_rev" without its last
// character, cut to 127; "Unknown" and -1 when nothing can be read.
int UPDATE_GetBoardType(char *pszBoardType);  // BOARD_TEXT_SIZE bytes
int UPDATE_GetUbootRev(char *pszUbootRev);    // BOARD_TEXT_SIZE bytes
// The reader behind both: runs pszCmd through a pipe.
int UPDATE_ReadCmdFirstLine(const char *pszCmd, char *pszOut);

int UPDATE_CheckCompatible(char *pszCompatList, const char *pszBoardType);
int UPDATE_CheckUpdateValid(unsigned short ForceFlag, unsigned short CheckFlag, unsigned short UpdateType,
                            char *pszVersion, char *pszCompatList, unsigned int *puCrcNum);
int UPDATE_NeedForceUboot(void);

#endif
