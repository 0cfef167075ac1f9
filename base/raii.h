// SPDX-License-Identifier: Apache-2.0
// Holders that close and free on every path.
#ifndef BASE_RAII_H
#define BASE_RAII_H

#include "base/machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

// An owned file descriptor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor; returns close()'s result (0 when empty).
    int reset(int fd = -1)
    {
        int ret = 0;
        if (m_fd >= 0) {
            ret = close(m_fd);
        }
        m_fd = fd;
        return ret;
    }

private:
    int m_fd = -1;
};

struct FileCloser {
    void operator()(FILE *pst) const { fclose(pst); }
};
struct PipeCloser {
    void operator()(FILE *pst) const { MACHINE_CloseCommand(pst); }
};
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

using UniqueFile = std::unique_ptr<FILE, FileCloser>;  // fopen
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;  // MACHINE_OpenCommand

// A malloc'ed buffer; null when the allocation failed.
template <typename T = unsigned char>
using HeapBuffer = std::unique_ptr<T, FreeDeleter>;

template <typename T = unsigned char>
inline HeapBuffer<T> UPDATE_AllocBuffer(size_t ulBytes, bool bZero = false)
{
    void *p = bZero ? calloc(1, ulBytes) : malloc(ulBytes);
    return HeapBuffer<T>(static_cast<T *>(p));
}

#endif
