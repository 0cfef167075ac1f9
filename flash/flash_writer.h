// SPDX-License-Identifier: Apache-2.0
// The partition writer: puts one image into flash by running the board's erase and
// write tools (the updater's own flashcp / flash_eraseall applets on NOR boards, the NAND
// and UBI tools on NAND boards) and retrying the write up to ten times, one second
// apart. It never touches the flash itself.
#ifndef FLASH_FLASH_WRITER_H
#define FLASH_FLASH_WRITER_H

#include <cstdint>

// Attempts of a write command before the writer gives up, and the pause between them.
constexpr int FLASH_WRITE_ATTEMPTS = 10;
constexpr unsigned int FLASH_WRITE_PAUSE_S = 1;

// Package update: the image is the slice [ulFileOffset, ulFileOffset + ulFileLen) of
// pszSource. pszDev is the kind's device of the current profile, whose image kind
// (flash/image_kind.h) chooses the writer row; ulFlashType FLASH_TYPE_NOR (1) selects the
// NOR path (write at the absolute chip offset ulFlashOffset of /dev/mtd0), anything else
// the NAND path. Returns 0 when the image is in flash (or the configuration target was
// cleared), the failing erase command's status, or -1 after ten failed write attempts.
int32_t UPDATE_WriteFlash(const char *pszDev, const char *pszSource, uint32_t ulFlashType, uint32_t ulFileOffset,
                          uint32_t ulFileLen, uint32_t ulFlashOffset);

// Whether every command line the writer builds can carry pszSource (a package path): it
// must reach the tools as one word, and each line must fit the runner. The install
// procedure asks before it applies anything of the package.
bool UPDATE_WriterTakesSource(const char *pszSource);

// The install step a package write belongs to: its progress value runs from ulStart to
// ulEnd as the image's erase blocks come to hold the image (whole numbers, never falling,
// a retry included), each new value published with pfnPublish.
struct WRITE_PROGRESS_S {
    uint32_t ulStart;
    uint32_t ulEnd;
    void (*pfnPublish)(uint32_t ulRate);
};

// UPDATE_WriteFlash with the step's progress (null: none). A NOR image goes through
// flashcp's block copy (-p FLASH_PROGRESS_FILE, flash/flash_progress.h): blocks that hold
// the image already are neither erased nor written, and a retry rewrites only the blocks
// that do not hold it yet; the writer polls the progress file while flashcp runs.
int32_t UPDATE_WriteFlashStep(const char *pszDev, const char *pszSource, uint32_t ulFlashType, uint32_t ulFileOffset,
                              uint32_t ulFileLen, uint32_t ulFlashOffset, const WRITE_PROGRESS_S *pstStep);

// How often the writer reads the progress file while a block copy runs.
constexpr unsigned int FLASH_PROGRESS_POLL_MS = 200;

// Single-image update, same arguments and results, through the same body; it reads no
// root file system facts, uses the system's tools ("/bin/busybox") and writes to the
// partition device itself.
int32_t UPDATE_WriteFlashImage(const char *pszDev, const char *pszSource, uint32_t ulFlashType,
                               uint32_t ulFileOffset, uint32_t ulFileLen, uint32_t ulFlashOffset);

// Runs pszCmd (without a shell) up to FLASH_WRITE_ATTEMPTS times until it exits 0,
// pausing FLASH_WRITE_PAUSE_S seconds between attempts, and reports every failure with
// the NOR or the NAND messages (ulFlashType as in UPDATE_WriteFlash). Returns 0, or -1
// after the last failure.
int32_t UPDATE_RunWriteRetried(const char *pszCmd, uint32_t ulFlashType);

#endif
