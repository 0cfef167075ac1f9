#include "flash/mtd_housekeeping.h"

// Not written yet: every probe answers "no", every chore fails.
int UPDATE_IsYaffs2Root(void) { return -1; }
int UPDATE_IsJffs2Root(void) { return -1; }
int UPDATE_IsSquashfsRoot(void) { return -1; }
int UPDATE_IsUbiRuntimeMounted(void) { return -1; }
int UPDATE_IsFileInRam(const char *) { return 0; }
int UPDATE_NeedRelocatePackage(const char *) { return 1; }
int UPDATE_GetPackageDir(const char *, char *, size_t) { return -1; }
int UPDATE_CountMtd(void) { return 0; }
int UPDATE_KillJffs2Gc(void) { return -1; }
