// SPDX-License-Identifier: Apache-2.0
// Entry of the update applet and the applet table.
#ifndef FRONTEND_UPDATE_MAIN_H
#define FRONTEND_UPDATE_MAIN_H

#include <cstddef>

typedef int (*APPLET_MAIN_FN)(int argc, char **argv);

struct APPLET_S {
    const char *pszName;
    APPLET_MAIN_FN pfnMain;
};

// The applets of this executable, in order: "update", "flashcp", "flash_eraseall".
constexpr size_t UPDATE_APPLET_NUM = 3;
extern const APPLET_S g_astApplets[UPDATE_APPLET_NUM];

// Entry of the update applet: selects the board profile, then runs an applet named by
// the first argument, an information action, the hand-over of unrecognised arguments
// or the update supervisor. argv[0] is the program name.
int UPDATE_Main(int argc, char **argv);

#endif
