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

struct IMAGE_KIND_S;

// One image write, as the install plan or the single-image update gives it: the image is
// the slice [ulFileOffset, ulFileOffset + ulFileLen) of the source. pstKind is the image
// kind's row (flash/image_kind.h), whose writer row chooses the tool; pszDev is its
// partition device; ulFlashType FLASH_TYPE_NOR (1) selects the NOR path, anything else
// the NAND path.
struct FLASH_WRITE_STEP_S {
    const IMAGE_KIND_S *pstKind;
    const char *pszDev;      // null: the board has no device for the kind
    uint32_t ulFlashType;
    uint32_t ulFileOffset;
    uint32_t ulFileLen;
    uint32_t ulFlashOffset;  // the entry's flash offset (NOR: the chip offset)
};

// The tool set a write uses. PACKAGE: a package update, with the updater's own flashcp
// and flash_eraseall applets (UPDATE_PKG_UPDATER); it reads the root file system facts,
// writes NOR images at chip offsets of /dev/mtd0 through the block copy, erases the NOR
// configuration with the applet and names the NAND boot and program targets on stdout.
// SYSTEM: the single-image update, with the system's tools ("/bin/busybox"); it reads no
// root file system facts and writes to the partition device itself.
enum class FLASH_TOOLS_E : uint8_t { PACKAGE, SYSTEM };

// Where the image bytes of a write go: the device its write tool is given and the offset
// on that device.
struct FLASH_TOOL_TARGET_S {
    const char *pszDev;
    uint64_t ullOffset;
};
FLASH_TOOL_TARGET_S UPDATE_WriterTarget(const FLASH_WRITE_STEP_S &stStep, FLASH_TOOLS_E enTools);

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

// Writes the step's image from pszSource with the tool set enTools. A PACKAGE NOR image
// goes through flashcp's block copy (-p FLASH_PROGRESS_FILE, flash/flash_progress.h):
// blocks that hold the image already are neither erased nor written, and a retry
// rewrites only the blocks that do not hold it yet; the writer polls the progress file
// while flashcp runs and raises pstProgress (null: none). Returns 0 when the image is in
// flash (or the configuration target was cleared), the failing erase command's status,
// or -1 after ten failed write attempts (and for a step without a kind or a device).
int32_t UPDATE_WriteFlash(const FLASH_WRITE_STEP_S *pstStep, const char *pszSource, FLASH_TOOLS_E enTools,
                          const WRITE_PROGRESS_S *pstProgress);

// How often the writer reads the progress file while a block copy runs.
constexpr unsigned int FLASH_PROGRESS_POLL_MS = 200;

// Runs pszCmd (without a shell) up to FLASH_WRITE_ATTEMPTS times until it exits 0,
// pausing FLASH_WRITE_PAUSE_S seconds between attempts, and reports every failure with
// the NOR or the NAND messages (ulFlashType as in FLASH_WRITE_STEP_S). Returns 0, or -1
// after the last failure.
int32_t UPDATE_RunWriteRetried(const char *pszCmd, uint32_t ulFlashType);

#endif
