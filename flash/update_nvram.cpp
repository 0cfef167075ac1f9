#include "flash/update_nvram.h"

// Not written yet: the store fails.
int UPDATE_SetNvram(const NVRAM_ITEM_S *) { return -1; }
