// SPDX-License-Identifier: Apache-2.0
// Running the programs of this build tree (update, update-pkg) from a test.
//
// In a cross build (cmake/armhf-toolchain.cmake) they are target programs: the test
// programs themselves run under the emulator of CMAKE_CROSSCOMPILING_EMULATOR (qemu-user,
// through ctest), but an exec of another target program from inside them is an exec on
// the build machine, which cannot run it by itself. So every test starts a program of
// this tree through these helpers, which put the emulator's words in front of it.
// Host tools (sh, strace, openssl, python3) are the build machine's and run as they are.
#ifndef TESTS_UNIT_TARGET_PROGRAM_H
#define TESTS_UNIT_TARGET_PROGRAM_H

#include "test_emulator.h"  // UPDATE_TEST_EMULATOR_WORDS, written by tests/unit/CMakeLists.txt

#include <string>
#include <vector>

// The emulator's words (program and options); none in a native build.
inline std::vector<std::string> TargetEmulatorWords()
{
    return std::vector<std::string>{UPDATE_TEST_EMULATOR_WORDS};
}

// True when the programs of this tree run through an emulator.
inline bool TargetIsEmulated()
{
    return !TargetEmulatorWords().empty();
}

// The argument vector that runs vecArgv (vecArgv[0] the path of a program of this tree).
inline std::vector<std::string> TargetArgv(const std::vector<std::string> &vecArgv)
{
    std::vector<std::string> vecOut = TargetEmulatorWords();
    vecOut.insert(vecOut.end(), vecArgv.begin(), vecArgv.end());
    return vecOut;
}

// The start of a shell command that runs the program at strPath: the emulator's words
// and the path, each single-quoted.
inline std::string TargetShellCommand(const std::string &strPath)
{
    std::string strOut;
    for (const std::string &strWord : TargetArgv({strPath})) {
        if (!strOut.empty()) {
            strOut += ' ';
        }
        strOut += '\'';
        for (char c : strWord) {
            strOut += (c == '\'') ? std::string("'\\''") : std::string(1, c);
        }
        strOut += '\'';
    }
    return strOut;
}

#endif
