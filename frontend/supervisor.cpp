#include "frontend/supervisor.h"

// Placeholder until the supervisor is written: does nothing and fails.
int UPDATE_RunSupervisor(int argc, char **argv, UPDATE_REQUEST_S *pstReq)
{
    (void)argc;
    (void)argv;
    (void)pstReq;
    return -1;
}

// Placeholder: the reboot sequence is not written yet, so this does nothing.
void UPDATE_Reboot(void)
{
}
