// SPDX-License-Identifier: Apache-2.0
// The HTTP download's resume decisions against a libcurl double: this test program's own
// curl_easy_setopt, curl_easy_perform and curl_easy_getinfo play a scripted server (each
// transfer's result, answer, announced and received lengths; the received bytes go
// through the download's own write callback). A real server would need a stall of the
// whole low-speed time for each transfer; the device scenarios show those.
#include "private_tmp.h"
#include "retrieval/download_stat.h"
#include "retrieval/http_load.h"
#include "support/machine_record.h"
#include "test_capture.h"
#include "tests/support/test_files.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

struct TRANSFER_STEP_S {
    CURLcode enResult;
    long lResponseCode;
    curl_off_t llAnnounced;
    curl_off_t llReceived;
};

struct CURL_DOUBLE_S {
    std::vector<TRANSFER_STEP_S> vecSteps;  // one per transfer; past its end every transfer fails to connect
    size_t ulPerformed = 0;
    std::vector<long> vecResumeFrom;  // CURLOPT_RESUME_FROM at the start of each transfer
    long lResumeFrom = 0;
    // The download's write callback, called with its own type (UPDATE_HttpWriteData's).
    size_t (*fnWrite)(void *, size_t, size_t, void *) = nullptr;
    void *pWriteData = nullptr;
    TRANSFER_STEP_S stLast = {CURLE_OK, 0, -1, 0};
};

CURL_DOUBLE_S &Curl()
{
    static CURL_DOUBLE_S s_stCurl;
    return s_stCurl;
}

}  // namespace

// libcurl's own prototypes put an enum before the variable arguments; every ABI the
// tests run on passes it as the int it promotes to, as libcurl itself relies on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" CURLcode curl_easy_setopt(CURL *, CURLoption enOption, ...)
{
    va_list ap;
    va_start(ap, enOption);
    if (enOption == CURLOPT_WRITEFUNCTION) {
        Curl().fnWrite = reinterpret_cast<size_t (*)(void *, size_t, size_t, void *)>(va_arg(ap, void *));
    } else if (enOption == CURLOPT_WRITEDATA) {
        Curl().pWriteData = va_arg(ap, void *);
    } else if (enOption == CURLOPT_RESUME_FROM) {
        Curl().lResumeFrom = va_arg(ap, long);
    }
    va_end(ap);
    return CURLE_OK;
}

extern "C" CURLcode curl_easy_perform(CURL *)
{
    CURL_DOUBLE_S &stCurl = Curl();
    stCurl.vecResumeFrom.push_back(stCurl.lResumeFrom);
    const size_t ulStep = stCurl.ulPerformed++;
    stCurl.stLast = ulStep < stCurl.vecSteps.size() ? stCurl.vecSteps[ulStep]
                                                    : TRANSFER_STEP_S{CURLE_COULDNT_CONNECT, 0, -1, 0};
    std::string strBody(static_cast<size_t>(stCurl.stLast.llReceived), 'b');
    if (!strBody.empty() && stCurl.fnWrite != nullptr) {
        stCurl.fnWrite(&strBody[0], 1, strBody.size(), stCurl.pWriteData);
    }
    return stCurl.stLast.enResult;
}

extern "C" CURLcode curl_easy_getinfo(CURL *, CURLINFO enInfo, ...)
{
    va_list ap;
    va_start(ap, enInfo);
    if (enInfo == CURLINFO_RESPONSE_CODE) {
        *va_arg(ap, long *) = Curl().stLast.lResponseCode;
    } else if (enInfo == CURLINFO_CONTENT_LENGTH_DOWNLOAD_T) {
        *va_arg(ap, curl_off_t *) = Curl().stLast.llAnnounced;
    } else if (enInfo == CURLINFO_SIZE_DOWNLOAD_T) {
        *va_arg(ap, curl_off_t *) = Curl().stLast.llReceived;
    }
    va_end(ap);
    return CURLE_OK;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace {

using HttpResume = PrivateTmpTest;

// A stalled transfer is resumed from the bytes the file holds only when it brought some
// and not all it announced; a resume that brings nothing ends the download as failed
// (resuming again from the same offset could go on for ever).
TEST_F(HttpResume, OnlyATransferThatBroughtBytesIsResumed)
{
    const struct {
        const char *pszName;
        std::vector<TRANSFER_STEP_S> vecSteps;
        std::vector<long> vecResumeFrom;
        int lResult;
        size_t ulFileSize;  // of a download that succeeded
    } astCases[] = {
        {"whole file at once", {{CURLE_OK, 200, 100000, 100000}}, {0}, 0, 100000},
        {"stall after 40000 bytes, the rest resumed",
         {{CURLE_OPERATION_TIMEDOUT, 200, 100000, 40000}, {CURLE_OK, 206, 60000, 60000}}, {0, 40000}, 0, 100000},
        {"stall before the first byte", {{CURLE_OPERATION_TIMEDOUT, 200, 100000, 0}}, {0},
         UPDATE_HTTP_TRANSFER_FAILED, 0},
        {"stall after 40000 bytes, the resume bringing none",
         {{CURLE_OPERATION_TIMEDOUT, 200, 100000, 40000}, {CURLE_OPERATION_TIMEDOUT, 206, 60000, 0},
          {CURLE_OK, 206, 60000, 60000}},
         {0, 40000}, UPDATE_HTTP_TRANSFER_FAILED, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_EQ(system("rm -rf /tmp/Program.bin /tmp/download_stat.log /tmp/update_rate.log"), 0);
        MACHINE_ResetRecord();
        UPDATE_ClearDownloadStat();
        Curl() = CURL_DOUBLE_S();
        Curl().vecSteps = stCase.vecSteps;
        DOWNLOAD_STAT_S stStat = {};
        ASSERT_EQ(UPDATE_InitDownloadStat(&stStat), 0);
        snprintf(stStat.szUrl, sizeof(stStat.szUrl), "http://127.0.0.1/Program.bin");
        snprintf(stStat.szLocalFile, sizeof(stStat.szLocalFile), "/tmp/Program.bin");
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_HttpDownload(&stStat), stCase.lResult);
        stOut.Stop();
        EXPECT_EQ(Curl().vecResumeFrom, stCase.vecResumeFrom);
        if (stCase.lResult == 0) {
            EXPECT_EQ(ReadText("/tmp/Program.bin").size(), stCase.ulFileSize);
        } else {
            bool bRemoved = false;
            for (const std::string &strLine : MACHINE_RecordedLines({"system"})) {
                bRemoved = bRemoved || strLine.rfind("system rm -rf /tmp/Program.bin ", 0) == 0;
            }
            EXPECT_TRUE(bRemoved) << "a failed download is removed";
        }
    }
}

}  // namespace
