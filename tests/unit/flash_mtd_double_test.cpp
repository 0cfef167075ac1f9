// SPDX-License-Identifier: Apache-2.0
// The flashcp and flash_eraseall applets against an MTD double: this test program's own
// ioctl answers the MTD requests for the one descriptor that stands for the device (an
// ordinary file for flashcp, /dev/null for flash_eraseall, which wants a character
// device), records each erase and erases the double's bytes to 0xff. Every other ioctl
// goes to the C library.
#include "flash/flash_eraseall.h"
#include "flash/flashcp.h"
#include "flash/mtd_ioctl.h"
#include "pkg_test_util.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <set>
#include <string>
#include <vector>

namespace {

struct MTD_DOUBLE_S {
    dev_t ulDev = 0;  // the device's file: its st_dev and st_ino
    ino_t ulIno = 0;
    bool bActive = false;
    MTD_INFO_USER_S stInfo = {};
    bool bBadBlockCheck = true;         // false: MEMGETBADBLOCK fails with EOPNOTSUPP
    std::set<uint64_t> setBad;          // offsets of bad blocks
    std::vector<uint32_t> vecErased;    // MEMERASE starts, in call order
};

MTD_DOUBLE_S &Mtd()
{
    static MTD_DOUBLE_S s_stMtd;
    return s_stMtd;
}

bool IsTheDevice(int fd)
{
    struct stat st;
    return Mtd().bActive && fstat(fd, &st) == 0 && st.st_dev == Mtd().ulDev && st.st_ino == Mtd().ulIno;
}

// The double for the file at strPath from now until the scope ends.
class MtdScope {
public:
    MtdScope(const std::string &strPath, uint8_t ucType, uint32_t ulSize, uint32_t ulEraseSize)
    {
        struct stat st;
        EXPECT_EQ(stat(strPath.c_str(), &st), 0);
        Mtd() = MTD_DOUBLE_S();
        Mtd().ulDev = st.st_dev;
        Mtd().ulIno = st.st_ino;
        Mtd().stInfo.ucType = ucType;
        Mtd().stInfo.ulSize = ulSize;
        Mtd().stInfo.ulEraseSize = ulEraseSize;
        Mtd().bActive = true;
    }
    ~MtdScope() { Mtd().bActive = false; }
};

int MtdIoctl(int fd, unsigned long ulRequest, void *pArg)
{
    MTD_DOUBLE_S &stMtd = Mtd();
    switch (ulRequest) {
    case MTD_MEMGETINFO:
        memcpy(pArg, &stMtd.stInfo, sizeof(stMtd.stInfo));
        return 0;
    case MTD_MEMGETBADBLOCK: {
        if (!stMtd.bBadBlockCheck) {
            errno = EOPNOTSUPP;
            return -1;
        }
        int64_t llOffset = 0;
        memcpy(&llOffset, pArg, sizeof(llOffset));
        return stMtd.setBad.count(static_cast<uint64_t>(llOffset)) != 0 ? 1 : 0;
    }
    case MTD_MEMERASE: {
        MTD_ERASE_INFO_S stErase;
        memcpy(&stErase, pArg, sizeof(stErase));
        stMtd.vecErased.push_back(stErase.ulStart);
        if (stErase.ulStart % stMtd.stInfo.ulEraseSize != 0 || stErase.ulLength != stMtd.stInfo.ulEraseSize ||
            static_cast<uint64_t>(stErase.ulStart) + stErase.ulLength > stMtd.stInfo.ulSize) {
            errno = EINVAL;  // as the kernel refuses an erase off the block grid or past the end
            return -1;
        }
        const std::string strOnes(stErase.ulLength, '\xff');
        // /dev/null takes the bytes and keeps nothing; an ordinary file keeps them.
        return pwrite(fd, strOnes.data(), strOnes.size(), stErase.ulStart) == static_cast<ssize_t>(strOnes.size())
                   ? 0
                   : -1;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

}  // namespace

// The applets' ioctl calls come here: the double's descriptor is answered by the
// double, every other one by the C library's ioctl.
extern "C" int ioctl(int fd, unsigned long ulRequest, ...) __THROW
{
    va_list ap;
    va_start(ap, ulRequest);
    void *pArg = va_arg(ap, void *);
    va_end(ap);
    if (IsTheDevice(fd)) {
        return MtdIoctl(fd, ulRequest, pArg);
    }
    using IOCTL_FN = int (*)(int, unsigned long, ...);
    static IOCTL_FN s_fnNext = reinterpret_cast<IOCTL_FN>(dlsym(RTLD_NEXT, "ioctl"));
    if (s_fnNext == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return s_fnNext(fd, ulRequest, pArg);
}

namespace {

constexpr uint32_t BLOCK = 0x10000;

// flashcp erases exactly the blocks the image covers, from its flash offset, then
// writes and verifies it: the bytes around the image are as they were, the rest of its
// last block erased.
TEST(FlashcpOnMtdDouble, ErasesTheBlocksTheImageCoversThenWrites)
{
    const struct {
        const char *pszName;
        uint32_t ulLength;
        uint32_t ulFlashOffset;
        std::vector<uint32_t> vecErased;
    } astCases[] = {
        {"one byte", 1, 2 * BLOCK, {2 * BLOCK}},
        {"two whole blocks", 2 * BLOCK, BLOCK, {BLOCK, 2 * BLOCK}},
        {"three blocks and a byte", 3 * BLOCK + 1, 0, {0, BLOCK, 2 * BLOCK, 3 * BLOCK}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        TempFile stImage;
        TempFile stDevice;
        const Bytes image = Pattern(stCase.ulLength + 100, 7);
        ASSERT_TRUE(WriteFile(stImage.Path(), image));
        const Bytes before(8 * BLOCK, 0x5a);  // what the device held: no erased byte in it
        ASSERT_TRUE(WriteFile(stDevice.Path(), before));
        MtdScope stScope(stDevice.Path(), 3 /* NOR */, 8 * BLOCK, BLOCK);
        ArgVector stArgv({"flashcp", "-g", "100", "-l", std::to_string(stCase.ulLength), "-o",
                          std::to_string(stCase.ulFlashOffset), stImage.Path(), stDevice.Path()});
        StdoutCapture stOut;
        EXPECT_EQ(FLASH_FlashcpMain(stArgv.Count(), stArgv.Get()), 0);
        stOut.Stop();
        std::vector<uint32_t> vecErased = Mtd().vecErased;
        std::sort(vecErased.begin(), vecErased.end());
        EXPECT_EQ(vecErased, stCase.vecErased);

        Bytes want = before;
        const uint32_t ulEraseEnd = stCase.vecErased.back() + BLOCK;
        std::fill(want.begin() + stCase.ulFlashOffset, want.begin() + ulEraseEnd, 0xff);
        std::copy(image.begin() + 100, image.begin() + 100 + stCase.ulLength, want.begin() + stCase.ulFlashOffset);
        EXPECT_TRUE(ReadFile(stDevice.Path()) == want);
    }
}

// flash_eraseall erases every block but the bad ones, which it names; a NOR chip
// without the bad-block request is erased whole.
TEST(FlashEraseallOnMtdDouble, SkipsTheBadBlocks)
{
    const struct {
        const char *pszName;
        bool bBadBlockCheck;
        std::set<uint64_t> setBad;
        std::vector<uint32_t> vecErased;
        std::vector<std::string> vecSkipped;
    } astCases[] = {
        {"no bad block", true, {}, {0, BLOCK, 2 * BLOCK, 3 * BLOCK}, {}},
        {"the second and the last block bad", true, {BLOCK, 3 * BLOCK}, {0, 2 * BLOCK},
         {"Skipping bad block at 0x00010000", "Skipping bad block at 0x00030000"}},
        {"the first block bad", true, {0}, {BLOCK, 2 * BLOCK, 3 * BLOCK}, {"Skipping bad block at 0x00000000"}},
        {"no bad-block request (NOR)", false, {}, {0, BLOCK, 2 * BLOCK, 3 * BLOCK}, {}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MtdScope stScope("/dev/null", stCase.bBadBlockCheck ? MTD_TYPE_NANDFLASH : 3, 4 * BLOCK, BLOCK);
        Mtd().bBadBlockCheck = stCase.bBadBlockCheck;
        Mtd().setBad = stCase.setBad;
        ArgVector stArgv({"flash_eraseall", "/dev/null"});
        StdoutCapture stOut;
        EXPECT_EQ(FLASH_FlashEraseallMain(stArgv.Count(), stArgv.Get()), 0);
        const std::string strOut = stOut.Stop();
        EXPECT_EQ(Mtd().vecErased, stCase.vecErased);
        std::vector<std::string> vecSkipped;
        for (size_t ulAt = strOut.find("Skipping"); ulAt != std::string::npos; ulAt = strOut.find("Skipping", ulAt + 1)) {
            vecSkipped.push_back(strOut.substr(ulAt, strOut.find('\n', ulAt) - ulAt));
        }
        EXPECT_EQ(vecSkipped, stCase.vecSkipped) << strOut;
    }
}

}  // namespace
