#include "custom/update_custom.h"

// Not written yet: every operation fails.
int UPDATE_LoadCustom(const char *) { return -1; }
int UPDATE_LoadManuInfo(const char *) { return -1; }
int UPDATE_AdaptManuInfo(const char *, const char *) { return -1; }
int UPDATE_AdaptManuInfoWithEnv(const char *, const char *, const char *) { return -1; }
int UPDATE_LoadCfgInfo(const char *) { return -1; }
int UPDATE_LoadLogoFile(const char *) { return -1; }
int UPDATE_LoadResFile(const char *) { return -1; }
