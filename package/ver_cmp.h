// SPDX-License-Identifier: Apache-2.0
// Version strings: the installed version file, public version grammar and comparison.
#ifndef PACKAGE_VER_CMP_H
#define PACKAGE_VER_CMP_H

#define VER_FIELD_SIZE 129  // caller buffers of PUB, NEW, INN

// Reads "/.version": PUB, NEW, INN into 129-byte buffers, build date and time (each
// at least VER_FIELD_SIZE bytes). 0 when read; -1 when it cannot be opened (then PUB,
// NEW and INN read "Unknown" and date and time are left as they were).
int UPDATE_ReadVersionFile(char *pszPub, char *pszNew, char *pszInn, char *pszBuildDate, char *pszBuildTime);
// The same on another file (tests, tools).
int UPDATE_ReadVersionFileFrom(const char *pszPath, char *pszPub, char *pszNew, char *pszInn,
                               char *pszBuildDate, char *pszBuildTime);

// Appends ".YYMMDD" from a "%d-%hhu-%hhu" build date to pszTarget (a field of ulSize).
void UPDATE_AppendBuildDate(const char *pszBuildDate, char *pszTarget, unsigned long ulSize);

// Parses a public version string. szType gets 5 characters, szValue 9 (both NUL
// terminated); *pbCFlag the C flag. 0 when valid, -1 when invalid.
int VER_Parse(const char *pszVersion, char szType[6], char szValue[10], int *pbCFlag);

// 1 image newer, 0 equal or unparsable, -1 older, other type or missing.
int VER_Compare(const char *pszImage, const char *pszBoard);

#endif
