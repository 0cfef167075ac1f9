// SPDX-License-Identifier: Apache-2.0
// Test helpers: a temporary file that is removed again, and a capture of stdout
// (file descriptor 1, so child processes are captured too).
#ifndef TESTS_UNIT_TEST_CAPTURE_H
#define TESTS_UNIT_TEST_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A fresh, empty file under TMPDIR (or /tmp), removed by the destructor.
class TempFile {
public:
    TempFile()
    {
        const char *pszDir = getenv("TMPDIR");
        m_strPath = std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp") + "/update_test_XXXXXX";
        m_fd = mkstemp(&m_strPath[0]);
    }
    ~TempFile()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        unlink(m_strPath.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &Path() const { return m_strPath; }
    int Fd() const { return m_fd; }

    // The whole current content of the file.
    std::string Read() const
    {
        std::string strText;
        char acBuf[4096];
        off_t lOffset = 0;
        for (;;) {
            ssize_t lGot = pread(m_fd, acBuf, sizeof(acBuf), lOffset);
            if (lGot <= 0) {
                break;
            }
            strText.append(acBuf, static_cast<size_t>(lGot));
            lOffset += lGot;
        }
        return strText;
    }

private:
    std::string m_strPath;
    int m_fd = -1;
};

// Sends stdout into a temporary file until Stop() (or the destructor).
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        m_lSaved = dup(STDOUT_FILENO);
        dup2(m_file.Fd(), STDOUT_FILENO);
    }
    ~StdoutCapture() { Stop(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // What reached stdout so far (readable while capturing, e.g. from another thread).
    std::string Text() const { return m_file.Read(); }

    // Puts stdout back and returns everything captured.
    std::string Stop()
    {
        if (m_lSaved >= 0) {
            fflush(stdout);
            dup2(m_lSaved, STDOUT_FILENO);
            close(m_lSaved);
            m_lSaved = -1;
        }
        return m_file.Read();
    }

private:
    TempFile m_file;
    int m_lSaved = -1;
};

#endif
