// SPDX-License-Identifier: Apache-2.0
// Block progress of a flash write: "/tmp/update_progress.log" holds "DONE TOTAL", the
// erase blocks of the current image that hold the image and the image's blocks, in
// unsigned decimal with no line end, replaced whole (truncated) at every write. flashcp
// writes it under its -p option; the partition writer turns it into the install step's
// progress value and the watch loop counts a rise of DONE as progress.
#ifndef FLASH_FLASH_PROGRESS_H
#define FLASH_FLASH_PROGRESS_H

#include <cstdint>

constexpr const char FLASH_PROGRESS_FILE[] = "/tmp/update_progress.log";

struct FLASH_PROGRESS_S {
    uint32_t ulDone;
    uint32_t ulTotal;
};

// Writes "DONE TOTAL" to pszPath (created 0644, truncated). 0, or -1 when the file
// cannot be opened or written.
int FLASH_WriteProgress(const char *pszPath, uint32_t ulDone, uint32_t ulTotal);

// Reads pszPath. True with both numbers when it holds "DONE TOTAL" with DONE <= TOTAL;
// false when it is missing or holds anything else.
bool FLASH_ReadProgress(const char *pszPath, FLASH_PROGRESS_S *pstProgress);

// The progress value of a step running from ulStart to ulEnd when ulDone of ulTotal
// blocks hold the image: ulStart + (ulEnd - ulStart) * ulDone / ulTotal, rounded down;
// ulEnd when ulTotal is 0, ulStart when ulEnd is not above it.
uint32_t FLASH_StepRate(uint32_t ulStart, uint32_t ulEnd, uint32_t ulDone, uint32_t ulTotal);

#endif
