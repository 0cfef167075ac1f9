#include "flash/flash_writer.h"

// Not written yet: every write fails.
int32_t UPDATE_WriteFlash(const char *, const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return -1;
}

int32_t UPDATE_WriteFlashImage(const char *, const char *, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t)
{
    return -1;
}

int32_t UPDATE_RunWriteRetried(const char *, const char *, const char *)
{
    return -1;
}
