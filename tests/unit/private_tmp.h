// SPDX-License-Identifier: Apache-2.0
// Gives the test process its own empty /tmp: a tmpfs in a private mount namespace
// (through an unprivileged user namespace when the process may not make one itself).
// Tests of code that uses the fixed /tmp paths of the device then neither read nor
// touch the host's files, and test cases run in parallel do not meet. Such tests derive
// from PrivateTmpTest; where the host allows neither namespace they fail with the reason
// (they cannot run on the host's own /tmp, and a skip would hide that they never ran).
#ifndef TESTS_UNIT_PRIVATE_TMP_H
#define TESTS_UNIT_PRIVATE_TMP_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace private_tmp_detail {
inline bool WriteProcFile(const char *pszPath, const std::string &strText)
{
    int fd = open(pszPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool bOk = write(fd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    close(fd);
    return bOk;
}
}  // namespace private_tmp_detail

// Why /tmp could not be made private; empty once it is.
inline std::string &PrivateTmpFailure()
{
    static std::string s_strFailure = "not tried";
    return s_strFailure;
}

// Puts the calling process into a mount namespace of its own whose mounts no longer
// propagate (through an unprivileged user namespace with the same ids when the process
// may not make one itself). Returns false with the step and its error in *pstrFailure.
inline bool EnterPrivateMounts(std::string *pstrFailure)
{
    auto fnFail = [pstrFailure](const char *pszStep) {
        *pstrFailure = std::string(pszStep) + ": " + strerror(errno);
        return false;
    };
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t ulUid = getuid();
        gid_t ulGid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return fnFail("unshare(CLONE_NEWUSER | CLONE_NEWNS) (user namespaces disabled? see "
                          "kernel.unprivileged_userns_clone and user.max_user_namespaces)");
        }
        // The same ids inside, so file modes and owners read as outside.
        if (!private_tmp_detail::WriteProcFile("/proc/self/setgroups", "deny") ||
            !private_tmp_detail::WriteProcFile("/proc/self/uid_map", std::to_string(ulUid) + " " +
                                                                         std::to_string(ulUid) + " 1") ||
            !private_tmp_detail::WriteProcFile("/proc/self/gid_map", std::to_string(ulGid) + " " +
                                                                         std::to_string(ulGid) + " 1")) {
            return fnFail("writing the id maps of the user namespace");
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fnFail("making the mounts private");
    }
    return true;
}

// Makes /tmp private once per process; call it while the process has one thread
// (SetUpTestSuite). True when /tmp is private.
inline bool MakePrivateTmp()
{
    static int lState = 0;  // 0 not tried, 1 private, -1 impossible here
    if (lState != 0) {
        return lState > 0;
    }
    lState = -1;
    if (!EnterPrivateMounts(&PrivateTmpFailure())) {
        return false;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        PrivateTmpFailure() = std::string("mounting a tmpfs on /tmp: ") + strerror(errno);
        return false;
    }
    PrivateTmpFailure().clear();
    lState = 1;
    return true;
}

// Hides the host's pszDir behind an empty tmpfs of this process's private mounts
// (MakePrivateTmp first), for code that writes other fixed device paths such as its
// log. True when done; *pstrFailure says why not.
inline bool MakePrivateDir(const char *pszDir, std::string *pstrFailure)
{
    if (!MakePrivateTmp()) {
        *pstrFailure = PrivateTmpFailure();
        return false;
    }
    if (mount("tmpfs", pszDir, "tmpfs", 0, "mode=0755") != 0) {
        *pstrFailure = std::string("mounting a tmpfs on ") + pszDir + ": " + strerror(errno);
        return false;
    }
    return true;
}

// The fixture of tests that use the device's fixed /tmp paths. A derived SetUp calls
// PrivateTmpTest::SetUp() first and returns when HasFatalFailure().
class PrivateTmpTest : public testing::Test {
protected:
    static void SetUpTestSuite() { MakePrivateTmp(); }
    void SetUp() override
    {
        ASSERT_TRUE(MakePrivateTmp()) << "no private /tmp for tests of the device's /tmp paths: "
                                      << PrivateTmpFailure();
    }
};

#endif
