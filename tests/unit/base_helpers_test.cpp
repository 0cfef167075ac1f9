// SPDX-License-Identifier: Apache-2.0
// The base helpers of the repeated low-level loops: the block walk, the retry with a
// pause, the first line of a command (through the recording machine).
#include "base/block_io.h"
#include "base/func_exec.h"
#include "base/retry.h"

#include "support/machine_record.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The block sizes a walk hands on over a file of ulFileLen bytes.
std::vector<size_t> WalkSizes(size_t ulFileLen, uint64_t ullLimit, int *plResult)
{
    TempFile stFile;
    std::string strData(ulFileLen, 'd');
    EXPECT_EQ(UPDATE_WriteFull(stFile.Fd(), strData.data(), strData.size()), 0);
    // The write leaves the descriptor's offset at the end of the data, so it is set back for the
    // walk to start at the first byte.
    EXPECT_EQ(lseek(stFile.Fd(), 0, SEEK_SET), 0);
    // Eight bytes is the unit behind the expected sizes: a 20-byte file comes out as 8, 8 and 4.
    unsigned char aucBuf[8];
    std::vector<size_t> sizes;
    *plResult = UPDATE_ForEachBlock(stFile.Fd(), aucBuf, sizeof(aucBuf), ullLimit,
                                    [&](const unsigned char *, size_t ulLen) {
                                        sizes.push_back(ulLen);
                                        // True asks for the next block; false would end the walk
                                        // early with UPDATE_BLOCKS_STOPPED.
                                        return true;
                                    });
    return sizes;
}

}  // namespace

TEST(ForEachBlock, FullBlocksUpToTheLimitOrTheEnd)
{
    const struct {
        size_t ulFileLen;
        uint64_t ullLimit;
        std::vector<size_t> sizes;
    } astCases[] = {
        {20, UPDATE_TO_END, {8, 8, 4}},
        {16, UPDATE_TO_END, {8, 8}},
        {20, 11, {8, 3}},   // the limit ends inside a block
        {5, 11, {5}},       // the file ends before the limit
        {0, UPDATE_TO_END, {}},
        {20, 0, {}},
    };
    for (const auto &stCase : astCases) {
        // A value no row expects, so the check for 0 below also shows that the walk's result was
        // stored. Reaching the limit, reaching the end of the file and having nothing to read all
        // count as success.
        int lResult = -99;
        EXPECT_EQ(WalkSizes(stCase.ulFileLen, stCase.ullLimit, &lResult), stCase.sizes)
            << stCase.ulFileLen << " bytes, limit " << stCase.ullLimit;
        EXPECT_EQ(lResult, 0);
    }
}

TEST(ForEachBlock, StopsOnRequestAndOnAFailedRead)
{
    TempFile stFile;
    ASSERT_EQ(UPDATE_WriteFull(stFile.Fd(), "0123456789abcdef", 16), 0);
    ASSERT_EQ(lseek(stFile.Fd(), 0, SEEK_SET), 0);
    unsigned char aucBuf[4];
    // The callback counts before it compares: the first block gives 1 and goes on, the second
    // gives 2 and stops. The walk therefore ends after 8 of the 16 bytes, and the block that asked
    // for the stop is counted.
    int lBlocks = 0;
    EXPECT_EQ(UPDATE_ForEachBlock(stFile.Fd(), aucBuf, sizeof(aucBuf), UPDATE_TO_END,
                                  [&](const unsigned char *, size_t) { return ++lBlocks < 2; }),
              UPDATE_BLOCKS_STOPPED);
    EXPECT_EQ(lBlocks, 2);

    // A directory can be opened for reading, but read() on it fails, which gives a read error
    // without a faulty device.
    int lDir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lDir, 0);
    EXPECT_EQ(UPDATE_ForEachBlock(lDir, aucBuf, sizeof(aucBuf), UPDATE_TO_END,
                                  [&](const unsigned char *, size_t) { return true; }),
              UPDATE_BLOCKS_READ_FAILED);
    close(lDir);
}

// The pauses go through the machine seam: after every failure, or only between tries.
TEST(Retry, TriesAndPauses)
{
    const struct {
        RETRY_PAUSE_E enPause;
        int lFailures;  // tries that fail before one succeeds
        int lResult;
        int lTries;
        size_t ulPauses;
    } astCases[] = {
        {RETRY_PAUSE_E::AFTER_EVERY_FAILURE, 0, 0, 1, 0},
        {RETRY_PAUSE_E::AFTER_EVERY_FAILURE, 2, 0, 3, 2},
        {RETRY_PAUSE_E::AFTER_EVERY_FAILURE, 9, 7, 3, 3},
        {RETRY_PAUSE_E::BETWEEN_TRIES, 9, 7, 3, 2},
        {RETRY_PAUSE_E::BETWEEN_TRIES, 1, 0, 2, 1},
    };
    for (const auto &stCase : astCases) {
        // Cleared for each row, so the calls counted below are the pauses of this row alone.
        MACHINE_ResetRecord();
        int lTries = 0;
        int lRet = UPDATE_Retry(3, 1, stCase.enPause, [&](int lTry) {
            // Tries are numbered from 0, so lFailures is also the number of the first try that
            // succeeds. With 9 failures and 3 tries allowed, tries 0 to 2 all return 7 and that 7
            // is the result; the pauses are then 3 after every failure, but 2 between tries, as no
            // try follows the last.
            EXPECT_EQ(lTry, lTries);
            ++lTries;
            return lTry < stCase.lFailures ? 7 : 0;
        });
        EXPECT_EQ(lRet, stCase.lResult);
        EXPECT_EQ(lTries, stCase.lTries);
        std::vector<MACHINE_CALL_S> calls = MACHINE_RecordedCalls();
        EXPECT_EQ(calls.size(), stCase.ulPauses);
        for (const MACHINE_CALL_S &stCall : calls) {
            EXPECT_EQ(stCall.strOp, "sleep");
            EXPECT_EQ(stCall.strArg, "1");
        }
    }
}

// ---- FUNC_ReadFirstLine --------------------------------------------------------------

TEST(ReadFirstLine, FirstLineCutAndWithoutItsEnd)
{
    const struct {
        const char *pszName;
        MACHINE_ANSWER_S stAnswer;
        size_t ulMax;
        FUNC_LINE_E eFound;
        std::string strLine;
    } astCases[] = {
        {"two lines", {0, "one\ntwo\n", true}, 10, FUNC_LINE_E::READ, "one"},
        {"no line end: the last character stays", {0, "no-end", true}, 10, FUNC_LINE_E::READ, "no-end"},
        {"exactly the room: read whole", {0, "abcdef\n", true}, 6, FUNC_LINE_E::READ, "abcdef"},
        {"longer: cut", {0, "abcdefgh\n", true}, 6, FUNC_LINE_E::READ, "abcdef"},
        {"an empty line is a line", {0, "\nsecond\n", true}, 10, FUNC_LINE_E::READ, ""},
        {"nothing printed", {0, "", true}, 10, FUNC_LINE_E::NO_LINE, ""},
        {"cannot start", {0, "", false}, 10, FUNC_LINE_E::NOT_STARTED, ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"list things", stCase.stAnswer}}));
        std::string strLine = "stale";
        EXPECT_EQ(FUNC_FirstLine("list things", stCase.ulMax, &strLine), stCase.eFound);
        EXPECT_EQ(strLine, stCase.strLine);
        strLine = "stale";
        EXPECT_EQ(FUNC_ReadFirstLine("list things", stCase.ulMax, &strLine), stCase.eFound == FUNC_LINE_E::READ);
        EXPECT_EQ(strLine, stCase.strLine);
        EXPECT_EQ(MACHINE_RecordedLines(), (std::vector<std::string>{"command list things", "command list things"}));
    }
}
