// SPDX-License-Identifier: Apache-2.0
#include "base/raii.h"
#include "base/update_log.h"
#include "package/crc.h"
#include "package/package_pass.h"
#include "package/verify.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

// Compares the running checksum, the count over an open package and the check of a package by path
// with reference values computed independently in memory. The tests build on each other: first the
// step on plain buffers, then the count that skips the first 4096 bytes of a file, then the check
// that compares the count with an expected number and logs both. Packages are generated patterns
// written to a temporary directory, so a mismatch can be reproduced from the size and seed in the
// test.
TEST(CrcStep, CheckValueAndReferenceOverEveryLengthAndAlignment)
{
    EXPECT_EQ(UPDATE_CrcStep("123456789", 9, UPDATE_CRC_INIT), 0x0376E6E7u);
    EXPECT_EQ(UPDATE_CrcStep("", 0, UPDATE_CRC_INIT), 0xFFFFFFFFu);

    // The sixteen-byte loop, its tail and unaligned starts must all agree with the
    // bitwise definition.
    Bytes data = Pattern(700, 1);
    // Starts 0 to 16 take in every offset within a sixteen-byte step and one full step beyond.
    for (size_t ulStart = 0; ulStart < 17; ++ulStart) {
        // Lengths rise by one up to 70, which gives every possible tail after up to four
        // sixteen-byte rounds, then by 37 to save time. With start 1 the last length is 699,
        // ending exactly at the end of the buffer.
        for (size_t ulLen = 0; ulStart + ulLen <= data.size(); ulLen += (ulLen < 70 ? 1 : 37)) {
            ASSERT_EQ(UPDATE_CrcStep(data.data() + ulStart, ulLen, UPDATE_CRC_INIT),
                      RefCrc(data.data() + ulStart, ulLen))
                << "start " << ulStart << " length " << ulLen;
        }
    }
    // Any register value, not just the initial one.
    for (uint32_t ulReg : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
        // A step must honour the register it is given, because a chained call passes in the result
        // of the piece before.
        EXPECT_EQ(UPDATE_CrcStep(data.data(), data.size(), ulReg), RefCrc(data.data(), data.size(), ulReg));
    }
}

TEST(CrcStep, ChainedPiecesGiveTheCrcOfTheWhole)
{
    Bytes data = Pattern(1000, 2);
    uint32_t ulWhole = UPDATE_CrcStep(data.data(), data.size(), UPDATE_CRC_INIT);
    // Cuts at 0 and 1000 make one piece empty, which must leave the register as it is. Cuts at 15,
    // 16 and 17 put the second start just around a sixteen-byte step.
    for (size_t ulCut : {0, 1, 7, 15, 16, 17, 333, 999, 1000}) {
        uint32_t ulCrc = UPDATE_CrcStep(data.data(), ulCut, UPDATE_CRC_INIT);
        // The first result goes in unchanged as the register of the second call. This works
        // because the step applies no final inversion.
        ulCrc = UPDATE_CrcStep(data.data() + ulCut, data.size() - ulCut, ulCrc);
        EXPECT_EQ(ulCrc, ulWhole) << "cut at " << ulCut;
    }
}

// zlib's CRC-32 is the reflected relative of CRC-32/MPEG-2: over bit-reversed bytes,
// with the register bit-reversed and not inverted, the two agree.
TEST(CrcStep, AgreesWithZlibThroughPython)
{
    if (RunShell("python3 -c 'import zlib'") != 0) {
        GTEST_SKIP() << "python3 not available";
    }
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // 300001 bytes are 18750 rounds of sixteen and one byte of tail.
    Bytes data = Pattern(300001, 3);
    ASSERT_TRUE(WriteFile(dir / "data", data));
    // The table turns byte 0x01 into 0x80, and so on for all 256 values. The XOR undoes zlib's
    // final inversion, and the fixed width of 32 digits keeps leading zeros, which would otherwise
    // be lost before the reversal.
    const char *pszScript =
        "import sys, zlib\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "rev8 = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))\n"
        "c = zlib.crc32(d.translate(rev8)) ^ 0xFFFFFFFF\n"
        "print(int('{:032b}'.format(c)[::-1], 2))\n";
    ASSERT_TRUE(WriteFile(dir / "crc.py", std::string(pszScript)));
    std::string strOut;
    ASSERT_EQ(RunShell("python3 " + Quote(dir / "crc.py") + " " + Quote(dir / "data"), &strOut), 0) << strOut;
    EXPECT_EQ(strtoul(strOut.c_str(), nullptr, 10), UPDATE_CrcStep(data.data(), data.size(), UPDATE_CRC_INIT));
}

struct CountCase {
    const char *pszName;
    size_t ulSize;
};

// Packages around the head size and the 256 KiB block size.
TEST(CountCrc, CoversExactlyTheDataRange)
{
    // With 4096 + 262144 bytes the data ends exactly on a block, so the end of the file shows up
    // only at the next read. With 5 bytes more, a short block follows a full one.
    const CountCase astCases[] = {
        {"shorter than the head", 100},
        {"head only", 4096},
        {"one data byte", 4097},
        {"one full block of data", 4096 + 262144},
        {"a block and a remainder", 4096 + 262144 + 5},
        {"several blocks", 4096 + 3 * 262144 + 1000},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    for (const CountCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Bytes pkg = Pattern(stCase.ulSize, 4);
        ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
        UniqueFd fd(open((dir / "pkg").c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        unsigned int ulCrc = 0;
        ASSERT_EQ(UPDATE_CountCrc(fd.get(), &ulCrc), 0);
        EXPECT_EQ(ulCrc, RefPackageCrc(pkg));
    }
}

TEST(CountCrc, HeadBytesDoNotCountDataBytesDo)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = Pattern(4096 + 262144 + 77, 5);
    uint32_t ulBase = RefPackageCrc(pkg);
    // Offsets 4095 and 4096 are the two sides of the head's end. 4096 + 262143 and 4096 + 262144
    // are the two sides of the first block's end, and the last offset is byte 76 of the second
    // block, counted from 0.
    struct {
        size_t ulOffset;
        bool bChanges;
    } astCases[] = {{0, false}, {300, false}, {1536, false}, {2047, false}, {2052, false}, {4095, false},
                    {4096, true}, {4096 + 262143, true}, {4096 + 262144, true}, {pkg.size() - 1, true}};
    for (const auto &stCase : astCases) {
        Bytes changed = pkg;
        // A CRC detects any single-bit change for certain, so a data byte that leaves the value
        // equal was not counted.
        changed[stCase.ulOffset] ^= 0x01;
        ASSERT_TRUE(WriteFile(dir / "pkg", changed));
        UniqueFd fd(open((dir / "pkg").c_str(), O_RDONLY));
        unsigned int ulCrc = 0;
        ASSERT_EQ(UPDATE_CountCrc(fd.get(), &ulCrc), 0);
        EXPECT_EQ(ulCrc != ulBase, stCase.bChanges) << "offset " << stCase.ulOffset;
    }
}

// Each way the pass over the package can fail has its own code and message: a pipe
// cannot seek (-4), a directory seeks but cannot be read (-5). The CRC is left alone.
TEST(CountCrc, SeekAndReadErrorsAreReported)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    int afdPipe[2];
    ASSERT_EQ(pipe(afdPipe), 0);
    UniqueFd fdPipeRead(afdPipe[0]);
    UniqueFd fdPipeWrite(afdPipe[1]);
    UniqueFd fdDir(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(fdDir.valid());
    const struct {
        const char *pszName;
        int fd;
        int lRet;
        const char *pszMessage;
    } astCases[] = {
        {"pipe", fdPipeRead.get(), -4, "lseek packet file failed!\n"},
        {"directory", fdDir.get(), -5, "read head file failed!\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // 7 is a marker: if it is still there after the call, the failing count did not store a
        // partial result.
        unsigned int ulCrc = 7;
        StdoutCapture cap;
        int lRet = UPDATE_CountCrc(stCase.fd, &ulCrc);
        // The capture ends before the checks, so that gtest's own failure messages reach the
        // console.
        std::string strOut = cap.Stop();
        EXPECT_EQ(lRet, stCase.lRet);
        EXPECT_EQ(ulCrc, 7u);
        EXPECT_EQ(strOut, stCase.pszMessage);
    }
}

TEST(CheckCrc, ResultsAndLogLine)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = Pattern(4096 + 1000, 6);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    ASSERT_TRUE(WriteFile(dir / "empty", Pattern(4096, 7)));
    uint32_t ulCrc = RefPackageCrc(pkg);
    struct {
        std::string strPath;
        unsigned int ulExpected;
        int lRet;
    } astCases[] = {
        {dir / "pkg", ulCrc, 0},
        {dir / "pkg", ulCrc ^ 1, -1},
        {dir / "empty", 4294967295u, 0},
        {dir / "missing", 0, -3},
    };
    for (const auto &stCase : astCases) {
        const LOG_CAPTURE_S stRun = CaptureLog([&] {
            EXPECT_EQ(UPDATE_CheckCrc(stCase.ulExpected, stCase.strPath.c_str()), stCase.lRet) << stCase.strPath;
        });
        std::string strLog = stRun.strLog;
        if (stCase.lRet == -3) {
            EXPECT_NE(strLog.find("open file " + stCase.strPath + " failed!\n"), std::string::npos) << strLog;
        } else {
            unsigned int ulCounted = stCase.strPath == dir / "pkg" ? ulCrc : 0xFFFFFFFFu;
            std::string strLine = "Read head crc: " + std::to_string(stCase.ulExpected) +
                                  ", count file crc: " + std::to_string(ulCounted) + ".\n";
            EXPECT_NE(strLog.find(strLine), std::string::npos) << strLog;
        }
    }
}

}  // namespace
