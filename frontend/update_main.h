// Entry of the update applet and the applet table.
#ifndef FRONTEND_UPDATE_MAIN_H
#define FRONTEND_UPDATE_MAIN_H

typedef int (*APPLET_MAIN_FN)(int argc, char **argv);

struct APPLET_S {
    const char *pszName;
    APPLET_MAIN_FN pfnMain;
};

int UPDATE_Main(int argc, char **argv);

#endif
