// SPDX-License-Identifier: Apache-2.0
// Test helpers: what the log facility writes (its file and its echo on stdout) while one
// piece of code runs, and the log's messages without their prefixes.
#ifndef TESTS_UNIT_SUPPORT_LOG_CAPTURE_H
#define TESTS_UNIT_SUPPORT_LOG_CAPTURE_H

#include "base/update_log.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// The log's text with the "date time[source line]" prefixes taken out.
inline std::string LogMessages(const std::string &strLog)
{
    return std::regex_replace(strLog, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update\w* \d+\])"), "");
}

struct LOG_CAPTURE_S {
    std::string strLog;  // the log file, prefixes and all
    std::string strOut;  // stdout
};

// Runs fn with the log on a fresh temporary file and stdout captured.
template <typename Fn>
LOG_CAPTURE_S CaptureLog(Fn fn)
{
    TempFile stLog;
    EXPECT_EQ(UPDATE_LogOpen(stLog.Path().c_str()), 0);
    StdoutCapture stOut;
    fn();
    LOG_CAPTURE_S stCapture;
    stCapture.strOut = stOut.Stop();
    UPDATE_LogClose();
    stCapture.strLog = stLog.Read();
    return stCapture;
}

#endif
