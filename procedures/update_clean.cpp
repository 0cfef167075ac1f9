#include "procedures/update_clean.h"

#include "base/func_exec.h"

void UPDATE_CleanPackage(void)
{
    FUNC_System("rm -rf /tmp/Program.bin /tmp/psResult");
}

void UPDATE_CleanTmp(void)
{
    UPDATE_CleanPackage();
    FUNC_System("rm -rf /tmp/update_rate.log");
}
