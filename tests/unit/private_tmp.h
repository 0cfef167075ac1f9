// Gives the test process its own empty /tmp: a tmpfs in a private mount namespace
// (through an unprivileged user namespace when the process may not make one itself).
// Tests of code that uses the fixed /tmp paths of the device then neither read nor
// touch the host's files, and test cases run in parallel do not meet. Call it while the
// process has one thread (SetUpTestSuite); true when /tmp is private.
#ifndef TESTS_UNIT_PRIVATE_TMP_H
#define TESTS_UNIT_PRIVATE_TMP_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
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

inline bool MakePrivateTmp()
{
    static int lState = 0;  // 0 not tried, 1 private, -1 impossible here
    if (lState != 0) {
        return lState > 0;
    }
    lState = -1;
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t ulUid = getuid();
        gid_t ulGid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        // The same ids inside, so file modes and owners read as outside.
        if (!private_tmp_detail::WriteProcFile("/proc/self/setgroups", "deny") ||
            !private_tmp_detail::WriteProcFile("/proc/self/uid_map", std::to_string(ulUid) + " " +
                                                                         std::to_string(ulUid) + " 1") ||
            !private_tmp_detail::WriteProcFile("/proc/self/gid_map", std::to_string(ulGid) + " " +
                                                                         std::to_string(ulGid) + " 1")) {
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return false;
    }
    lState = 1;
    return true;
}

#endif
