// SPDX-License-Identifier: Apache-2.0
// The real machine operations of the product (see base/machine.h).
#include "base/machine.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/raii.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

void MACHINE_Sleep(unsigned int ulSeconds)
{
    struct timespec stLeft = {static_cast<time_t>(ulSeconds), 0};
    // nanosleep() writes the unslept time back into stLeft, so a signal neither shortens the pause
    // nor starts it over.
    while (nanosleep(&stLeft, &stLeft) != 0 && errno == EINTR) {
    }
}

void MACHINE_SleepMs(unsigned int ulMilliseconds)
{
    // Split because tv_nsec must stay below one second: 1500 ms become 1 s and 500000000 ns.
    struct timespec stLeft = {static_cast<time_t>(ulMilliseconds / 1000),
                              static_cast<long>(ulMilliseconds % 1000) * 1000000L};
    while (nanosleep(&stLeft, &stLeft) != 0 && errno == EINTR) {
    }
}

time_t MACHINE_Time(void)
{
    return time(nullptr);
}

void MACHINE_Sync(void)
{
    sync();
}

int MACHINE_SignalInit(int lSignal)
{
    return kill(DEVICE_INIT_PID, lSignal);
}

int MACHINE_WriteResetFile(const char *pszText)
{
    // Opened without O_CREAT, so a missing reset file is a failure and no ordinary file appears in
    // its place. The holder closes the descriptor on both returns.
    UniqueFd fd(open(DEVICE_RESET_FILE, O_WRONLY));
    if (!fd.valid()) {
        return -1;
    }
    // Writes the characters without the terminating NUL; pszText must not be null.
    return UPDATE_WriteFull(fd.get(), pszText, strlen(pszText));
}

int MACHINE_ExecImage(const char *pszPath, char *const *papszArgv)
{
    execv(pszPath, papszArgv);
    return -1;
}

int MACHINE_LockMemory(void)
{
    return mlockall(MCL_CURRENT | MCL_FUTURE);
}
