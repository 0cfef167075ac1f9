#include "procedures/update_comm.h"

#include "base/update_log.h"

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update_comm"

// Placeholder until self-relocation is written: fails.
int UPDATE_RunFromMemory(char **argv)
{
    (void)argv;
    return -1;
}
