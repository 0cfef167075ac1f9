// SPDX-License-Identifier: Apache-2.0
// update-pkg run as a program by the host tests: its exit status, standard output and
// standard error apart.
#ifndef TESTS_UNIT_PKG_TOOL_RUN_H
#define TESTS_UNIT_PKG_TOOL_RUN_H

#include "pkg_test_util.h"
#include "target_program.h"
#include "tests/support/test_files.h"

#include <ostream>
#include <string>

const std::string g_strTool = std::string(UPDATE_TEST_BINARY_DIR) + "/tools/update-pkg";

struct Result {
    int lRc;
    std::string strOut;
    std::string strErr;
};

inline std::ostream &operator<<(std::ostream &os, const Result &st)
{
    return os << "exit " << st.lRc << "\nstdout:\n" << st.strOut << "stderr:\n" << st.strErr;
}

inline bool Contains(const std::string &strText, const std::string &strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// Runs the tool (behind the cross build's emulator where there is one) with strArgs after
// the environment words strEnv, in strCwd when it is not empty; its standard error goes
// through a file of dir. A tool that waits (on a FIFO, say) fails after 60 s instead of
// holding up the test.
inline Result RunTool(const TempDir &dir, const std::string &strArgs, const std::string &strEnv = "",
                      const std::string &strCwd = "")
{
    Result st;
    const std::string strErrFile = dir / ".stderr";
    const std::string strCd = strCwd.empty() ? "" : "cd " + Quote(strCwd) + " && ";
    st.lRc = RunShell(strCd + strEnv + "timeout 60 " + TargetShellCommand(g_strTool) + " " + strArgs + " 2>" +
                          Quote(strErrFile),
                      &st.strOut, false);
    st.strErr = ReadText(strErrFile);
    return st;
}

#endif
