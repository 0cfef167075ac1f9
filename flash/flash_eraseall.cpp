#include "flash/flash_eraseall.h"

// Placeholder until the applet is written: does nothing and fails.
int FLASH_FlashEraseallMain(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return -1;
}
