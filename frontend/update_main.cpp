#include "frontend/update_main.h"

int UPDATE_Main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return -1;
}
