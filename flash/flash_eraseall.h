// SPDX-License-Identifier: Apache-2.0
// The flash_eraseall applet: erases a whole MTD device block by block, skipping bad
// blocks.
#ifndef FLASH_FLASH_ERASEALL_H
#define FLASH_FLASH_ERASEALL_H

// Applet entry; argv[0] is the applet name. Exit status 0 when every good block is erased.
int FLASH_FlashEraseallMain(int argc, char **argv);

#endif
