// SPDX-License-Identifier: Apache-2.0
#include "procedures/update_clean.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/update_request.h"
#include "retrieval/download_stat.h"

#include <string>

// Deletes update leftovers through the shell; rm -rf tolerates files already gone.
void UPDATE_CleanPackage(void)
{
    FUNC_System((std::string("rm -rf ") + UPDATE_TMP_PACKAGE + " " + UPDATE_PS_RESULT_FILE).c_str());
}

void UPDATE_CleanTmp(void)
{
    UPDATE_CleanPackage();
    // UPDATE_CleanPackage leaves this file alone, so the 100 of a finished install stays readable.
    FUNC_System((std::string("rm -rf ") + UPDATE_RATE_FILE).c_str());
}
