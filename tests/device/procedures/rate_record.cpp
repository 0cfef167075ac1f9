// SPDX-License-Identifier: Apache-2.0
// Recorder of what an update publishes, loaded into the updater with LD_PRELOAD (and
// inherited by every program it starts). Lines of "/tmp/rate_sequence.log", appended,
// with the monotonic clock in milliseconds:
//   rate <pid> <value> <ms>   every write(2) to "/tmp/update_rate.log" (or to the
//                             writer's own "/tmp/update_rate.log.<pid>" renamed over it)
//   open <pid> <path> <ms>    every open of a file whose name holds "Program.bin"
// Values written in quick succession are all kept (a watcher of the file would see
// only the last of them); the open lines time the phases of an update.
// Both names are defined here, so neither may be redirected to the other (and 64-bit
// time needs 64-bit offsets).
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr char RATE_FILE[] = "/tmp/update_rate.log";
constexpr char SEQUENCE_FILE[] = "/tmp/rate_sequence.log";
constexpr char PACKAGE_NAME[] = "Program.bin";

using WriteFn = ssize_t (*)(int, const void *, size_t);
using OpenFn = int (*)(const char *, int, ...);

WriteFn RealWrite()
{
    static WriteFn pfn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return pfn;
}

OpenFn RealOpen(const char *pszName)
{
    return reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, pszName));
}

long long NowMs()
{
    struct timespec st = {};
    clock_gettime(CLOCK_MONOTONIC, &st);
    return static_cast<long long>(st.tv_sec) * 1000 + st.tv_nsec / 1000000;
}

void Record(const char *pszKind, const char *pszText, size_t ulLen)
{
    static OpenFn pfnOpen = RealOpen("open");
    char szLine[640];
    int lLen = snprintf(szLine, sizeof(szLine), "%s %d %.*s %lld\n", pszKind, static_cast<int>(getpid()),
                        static_cast<int>(ulLen < 512 ? ulLen : 512), pszText, NowMs());
    int lOut = pfnOpen(SEQUENCE_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (lOut >= 0) {
        RealWrite()(lOut, szLine, static_cast<size_t>(lLen));
        close(lOut);
    }
}

bool IsRateFile(int fd)
{
    char szLink[32];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
    char szTarget[sizeof(RATE_FILE) + 24];
    ssize_t lLen = readlink(szLink, szTarget, sizeof(szTarget) - 1);
    constexpr ssize_t lBase = static_cast<ssize_t>(sizeof(RATE_FILE) - 1);
    if (lLen < lBase || memcmp(szTarget, RATE_FILE, static_cast<size_t>(lBase)) != 0) {
        return false;
    }
    if (lLen == lBase) {
        return true;
    }
    if (szTarget[lBase] != '.' || lLen == lBase + 1) {
        return false;
    }
    for (ssize_t i = lBase + 1; i < lLen; ++i) {
        if (szTarget[i] < '0' || szTarget[i] > '9') {
            return false;
        }
    }
    return true;
}

int TracedOpen(const char *pszName, const char *pszPath, int lFlags, va_list stArgs)
{
    mode_t ulMode = 0;
    if ((lFlags & (O_CREAT | O_TMPFILE)) != 0) {
        ulMode = static_cast<mode_t>(va_arg(stArgs, int));
    }
    static OpenFn pfnOpen = RealOpen("open");
    static OpenFn pfnOpen64 = RealOpen("open64");
    OpenFn pfn = strcmp(pszName, "open64") == 0 && pfnOpen64 != nullptr ? pfnOpen64 : pfnOpen;
    int fd = pfn(pszPath, lFlags, ulMode);
    if (pszPath != nullptr && strstr(pszPath, PACKAGE_NAME) != nullptr) {
        Record("open", pszPath, strlen(pszPath));
    }
    return fd;
}

}  // namespace

extern "C" ssize_t write(int fd, const void *pData, size_t ulCount)
{
    ssize_t lRet = RealWrite()(fd, pData, ulCount);
    if (lRet > 0 && IsRateFile(fd)) {
        Record("rate", static_cast<const char *>(pData), static_cast<size_t>(lRet));
    }
    return lRet;
}

extern "C" int open(const char *pszPath, int lFlags, ...)
{
    va_list stArgs;
    va_start(stArgs, lFlags);
    int fd = TracedOpen("open", pszPath, lFlags, stArgs);
    va_end(stArgs);
    return fd;
}

extern "C" int open64(const char *pszPath, int lFlags, ...)
{
    va_list stArgs;
    va_start(stArgs, lFlags);
    int fd = TracedOpen("open64", pszPath, lFlags, stArgs);
    va_end(stArgs);
    return fd;
}
