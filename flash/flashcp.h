// SPDX-License-Identifier: Apache-2.0
// The flashcp applet: copies a slice of a file to an MTD device with erase and
// read-back verification.
#ifndef FLASH_FLASHCP_H
#define FLASH_FLASHCP_H

#include <cstdint>

// What flashcp's command line asks for.
struct FLASHCP_ARGS_S {
    uint32_t ulFileOffset = 0;      // -g
    uint32_t ulLength = 0;          // -l (0: the size of the file)
    uint32_t ulFlashOffset = 0;     // -o
    const char *pszProgress = nullptr;  // -p: block by block, "DONE TOTAL" in this file
    const char *pszFile = nullptr;  // the operands; null when missing
    const char *pszDevice = nullptr;
};

// Parses the options (up to the first operand) and the two operands. 0, or the usage
// status 1 with the usage text on standard error (-h, an unknown option, a missing
// value, a word after DEVICE).
int FLASH_FlashcpParseArgs(int argc, char **argv, FLASHCP_ARGS_S *pstArgs);

// Applet entry; argv[0] is the applet name. Exit status 0 after a verified copy.
//
// Without -p: every block of the slice is erased, then the slice written, then read back.
// With -p FILE (the partition writer's option): block by block, each erase block of the
// slice is read from the flash first and left alone when it already holds the slice's
// bytes (and 0xff after the slice's end, as an erase leaves it); otherwise it is erased
// just before it is written and read back at once, so at most one block is neither old
// nor new at any moment. After each block FILE holds "DONE TOTAL" (flash/flash_progress.h);
// the read-back of the whole slice at the end stays.
int FLASH_FlashcpMain(int argc, char **argv);

#endif
