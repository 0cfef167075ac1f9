// SPDX-License-Identifier: Apache-2.0
// The manufacturer-information adaptation. The input is the package's file, a NUL byte,
// then the device environment; the environment lookups ("cat ENV | grep '^NAME:'") are
// answered by the recording machine from that text, as grep would print.
#include "fuzz_support.h"

#include "custom/update_custom.h"

#include <cstring>

namespace {
// The first environment line that begins with the pattern of "grep '^PATTERN'".
MACHINE_ANSWER_S Grep(const MACHINE_CALL_S &stCall, const std::string &strEnv)
{
    MACHINE_ANSWER_S stAnswer;
    size_t ulStart = stCall.strArg.find("grep '^");
    if (ulStart == std::string::npos) {
        return stAnswer;
    }
    ulStart += strlen("grep '^");
    std::string strPattern = stCall.strArg.substr(ulStart, stCall.strArg.rfind('\'') - ulStart);
    std::string_view svRest(strEnv);
    while (!svRest.empty()) {
        std::string_view svLine = svRest.substr(0, svRest.find('\n'));
        if (svLine.substr(0, strPattern.size()) == strPattern) {
            stAnswer.strOutput = std::string(svLine) + "\n";
            break;
        }
        svRest.remove_prefix(svLine.size() < svRest.size() ? svLine.size() + 1 : svRest.size());
    }
    return stAnswer;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    std::string_view svInput(reinterpret_cast<const char *>(pucData), ulSize);
    size_t ulNul = svInput.find('\0');
    std::string_view svManu = svInput.substr(0, ulNul);
    std::string strEnv(ulNul == std::string_view::npos ? std::string_view() : svInput.substr(ulNul + 1));
    MACHINE_SetCommandAnswer([strEnv](const MACHINE_CALL_S &stCall) { return Grep(stCall, strEnv); });

    const std::string strIn = fuzz::WriteInput("manuinfo.txt", svManu.data(), svManu.size());
    const std::string strOut = fuzz::PrivatePath("manuinfoTmp.txt");
    UPDATE_AdaptManuInfoWithEnv(strIn.c_str(), strOut.c_str(), "/proc/env");
    // The environment is asked at most once per identity key, however many lines hold one.
    size_t ulLookups = 0;
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        ulLookups += stCall.strOp == "command" ? 1 : 0;
    }
    if (ulLookups > 3) {
        abort();
    }
    return 0;
}
