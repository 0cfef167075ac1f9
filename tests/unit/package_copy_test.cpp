// SPDX-License-Identifier: Apache-2.0
// The run's own copy of a local package: made as a fresh file that nothing else writes
// (a link or file at its name is replaced, never written through), not made when the
// package already is that file, refused for what is not a regular file, removed on
// failure; and dropped after check mode only when it is a copy.
#include "base/update_request.h"
#include "pkg_test_util.h"
#include "retrieval/package_copy.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int CopyFrom(const std::string &strSource, const std::string &strDest, std::string *pstrOut)
{
    int fd = open(strSource.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return 1000;
    }
    StdoutCapture stOut;
    int lRet = UPDATE_CopyPackage(fd, strSource.c_str(), strDest.c_str());
    *pstrOut = stOut.Stop();
    close(fd);
    return lRet;
}

TEST(PackageCopy, FreshFileOfItsOwnOrNothing)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string strPkg = dir / "Program.bin";
    const std::string strCopy = dir / "copy.bin";
    const std::string strOther = dir / "other";
    const Bytes pkg = Pattern(3 * 262144 + 17, 7);  // blocks and a remainder
    ASSERT_TRUE(WriteFile(strPkg, pkg));
    ASSERT_TRUE(WriteFile(strOther, std::string("somebody's file")));
    const struct {
        const char *pszName;
        std::function<void()> fnBefore;  // what lies at the copy's name
    } astCases[] = {
        {"nothing there", [&] { unlink(strCopy.c_str()); }},
        {"a stale copy", [&] { WriteFile(strCopy, std::string("stale")); }},
        {"a link to another file", [&] { unlink(strCopy.c_str()), symlink(strOther.c_str(), strCopy.c_str()); }},
        {"a hard link to another file", [&] { unlink(strCopy.c_str()), link(strOther.c_str(), strCopy.c_str()); }},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        stCase.fnBefore();
        std::string strOut;
        ASSERT_EQ(CopyFrom(strPkg, strCopy, &strOut), 0);
        EXPECT_EQ(strOut, "update relocate " + strPkg + " -> " + strCopy + "\n");
        EXPECT_EQ(ReadFile(strCopy), pkg);
        struct stat st = {};
        ASSERT_EQ(lstat(strCopy.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(ReadText(strOther), "somebody's file");
    }

    // The package read where the copy belongs is used in place: nothing copied or said.
    std::string strOut;
    struct stat stBefore = {};
    ASSERT_EQ(stat(strCopy.c_str(), &stBefore), 0);
    EXPECT_EQ(CopyFrom(strCopy, strCopy, &strOut), 0);
    EXPECT_EQ(strOut, "");
    struct stat stAfter = {};
    ASSERT_EQ(stat(strCopy.c_str(), &stAfter), 0);
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
    // ... but not through a link of that name: the link is replaced by a copy.
    ASSERT_EQ(unlink(strCopy.c_str()), 0);
    ASSERT_EQ(symlink(strPkg.c_str(), strCopy.c_str()), 0);
    EXPECT_EQ(CopyFrom(strCopy, strCopy, &strOut), 0);
    struct stat stLink = {};
    ASSERT_EQ(lstat(strCopy.c_str(), &stLink), 0);
    EXPECT_TRUE(S_ISREG(stLink.st_mode));
    EXPECT_EQ(ReadFile(strCopy), pkg);
}

TEST(PackageCopy, RefusalsLeaveNoCopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(dir / "Program.bin", Pattern(5000, 1)));
    const struct {
        const char *pszName;
        std::string strSource;
        std::string strDest;
        int lRet;
        std::string strOut;
    } astCases[] = {
        {"a FIFO", dir / "fifo", dir / "copy", -5, "package " + (dir / "fifo") + " is not a regular file.\n"},
        {"a directory", dir / "dir", dir / "copy", -5, "package " + (dir / "dir") + " is not a regular file.\n"},
        {"no directory for the copy", dir / "Program.bin", dir / "none/copy", -3,
         "update relocate " + (dir / "Program.bin") + " -> " + (dir / "none/copy") + "\ncopy of " +
             (dir / "Program.bin") + " to " + (dir / "none/copy") + " failed (error No such file or directory).\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strOut;
        EXPECT_EQ(CopyFrom(stCase.strSource, stCase.strDest, &strOut), stCase.lRet);
        EXPECT_EQ(strOut, stCase.strOut);
        EXPECT_NE(access(stCase.strDest.c_str(), F_OK), 0);
    }
}

// A copy that cannot be written whole (a full RAM file system; here a file size limit)
// fails as a write and leaves nothing.
TEST(PackageCopy, FailedWriteRemovesTheCopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "Program.bin", Pattern(600000, 1)));
    struct rlimit stSaved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &stSaved), 0);
    void (*pfnSaved)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit stLimit = stSaved;
    stLimit.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &stLimit), 0);
    std::string strOut;
    int lRet = CopyFrom(dir / "Program.bin", dir / "copy", &strOut);
    setrlimit(RLIMIT_FSIZE, &stSaved);
    signal(SIGXFSZ, pfnSaved);
    EXPECT_EQ(lRet, -6);
    EXPECT_NE(strOut.find("failed (error File too large)"), std::string::npos) << strOut;
    EXPECT_NE(access((dir / "copy").c_str(), F_OK), 0);
}

TEST(PackageCopy, DroppedOnlyWhenACopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string strPkg = dir / "Program.bin";
    const std::string strCopy = dir / "copy.bin";
    ASSERT_TRUE(WriteFile(strPkg, Pattern(100, 1)));
    ASSERT_TRUE(WriteFile(strCopy, Pattern(100, 1)));
    UPDATE_DropPackageCopy(UPDATE_TRANS_FTP, strPkg.c_str(), strCopy.c_str());
    EXPECT_EQ(access(strCopy.c_str(), F_OK), 0) << "a fetched package is not a copy of a local one";
    UPDATE_DropPackageCopy(UPDATE_TRANS_LOCAL, strPkg.c_str(), strPkg.c_str());
    EXPECT_EQ(access(strPkg.c_str(), F_OK), 0) << "a package read in place is kept";
    UPDATE_DropPackageCopy(UPDATE_TRANS_LOCAL, strPkg.c_str(), strCopy.c_str());
    EXPECT_NE(access(strCopy.c_str(), F_OK), 0);
    EXPECT_EQ(access(strPkg.c_str(), F_OK), 0);
}

}  // namespace
