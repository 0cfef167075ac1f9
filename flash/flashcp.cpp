#include "flash/flashcp.h"

// Placeholder until the applet is written: does nothing and fails.
int FLASH_FlashcpMain(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return -1;
}
