// SPDX-License-Identifier: Apache-2.0
// Information actions of the update applet: usage text and version report. Both write
// to standard output only, never to the log.
#ifndef FRONTEND_INFO_H
#define FRONTEND_INFO_H

// Prints the usage text; the slave-board lines only for a board that accepts them.
void UPDATE_Usage(void);

// Prints the inner version (InfoType 0) or the full version report (InfoType 20);
// any other value prints nothing.
void UPDATE_ShowVersion(unsigned short InfoType);
// The same from another version file and other commands printing the board type and the
// boot-loader revision (tests).
void UPDATE_ShowVersionFrom(unsigned short InfoType, const char *pszVersionFile, const char *pszBoardTypeCmd,
                            const char *pszUbootRevCmd);

#endif
