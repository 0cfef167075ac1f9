// SPDX-License-Identifier: Apache-2.0
// update-pkg info on a package in a private file, in text and as JSON, with the test
// key, a board type and an installed version, so the device's verdicts run too.
#include "fuzz_support.h"

#include "tools/pkg_cli.h"
#include "tools/pkg_commands.h"
#include "tests/support/arg_vector.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The tool's own output goes where descriptor 1 points; the product's prints nowhere.
    if (PKG_InitOutput() != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    const std::string strPkg = fuzz::WriteInput("Program.bin", pucData, ulSize);
    for (bool bJson : {false, true}) {
        std::vector<std::string> vecWords = {strPkg, "--pub-key", UPDATE_FUZZ_PUB_KEY, "--board-type", "NVR12",
                                             "--installed-version", "B1234P04"};
        if (bJson) {
            vecWords.push_back("--json");
        }
        ArgVector stArgv(std::move(vecWords));
        PKG_CmdInfo(stArgv.Count(), stArgv.Get());
    }
    PKG_FinishOutput();
    return 0;
}
