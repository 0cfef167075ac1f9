#include "support/machine_record.h"

#include "base/machine.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

struct RECORD_S {
    std::mutex mtx;
    std::vector<MACHINE_CALL_S> vecCalls;
    time_t ulNow = 1700000000;
    long lNowMs = 0;
    int lResetResult = 0;
    int lExecErrno = ENOENT;
    std::function<void(const MACHINE_CALL_S &)> fnSleepHook;
};

RECORD_S &Record()
{
    static RECORD_S *pstRecord = new RECORD_S;  // never destroyed: detached threads may still call
    return *pstRecord;
}

MACHINE_CALL_S Note(const char *pszOp, std::string strArg, long lAdvanceMs = 0)
{
    RECORD_S &stRec = Record();
    std::lock_guard<std::mutex> lock(stRec.mtx);
    stRec.lNowMs += lAdvanceMs;
    stRec.ulNow += static_cast<time_t>(stRec.lNowMs / 1000);
    stRec.lNowMs %= 1000;
    MACHINE_CALL_S stCall{pszOp, std::move(strArg), stRec.ulNow};
    stRec.vecCalls.push_back(stCall);
    return stCall;
}

void AfterSleep(const MACHINE_CALL_S &stCall)
{
    std::function<void(const MACHINE_CALL_S &)> fnHook;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        fnHook = Record().fnSleepHook;
    }
    if (fnHook) {
        fnHook(stCall);
    }
}

}  // namespace

std::vector<MACHINE_CALL_S> MACHINE_RecordedCalls(void)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    return Record().vecCalls;
}

void MACHINE_ResetRecord(time_t ulNow)
{
    RECORD_S &stRec = Record();
    std::lock_guard<std::mutex> lock(stRec.mtx);
    stRec.vecCalls.clear();
    stRec.ulNow = ulNow;
    stRec.lNowMs = 0;
    stRec.lResetResult = 0;
    stRec.lExecErrno = ENOENT;
    stRec.fnSleepHook = nullptr;
}

void MACHINE_SetResetFileResult(int lResult)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().lResetResult = lResult;
}

void MACHINE_SetExecErrno(int lErrno)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().lExecErrno = lErrno;
}

void MACHINE_SetSleepHook(std::function<void(const MACHINE_CALL_S &)> fnHook)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().fnSleepHook = std::move(fnHook);
}

void MACHINE_Sleep(unsigned int ulSeconds)
{
    AfterSleep(Note("sleep", std::to_string(ulSeconds), static_cast<long>(ulSeconds) * 1000));
}

void MACHINE_SleepMs(unsigned int ulMilliseconds)
{
    AfterSleep(Note("sleep_ms", std::to_string(ulMilliseconds), static_cast<long>(ulMilliseconds)));
}

time_t MACHINE_Time(void)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    return Record().ulNow;
}

void MACHINE_Sync(void)
{
    Note("sync", "");
}

int MACHINE_SignalInit(int lSignal)
{
    Note("signal_init", std::to_string(lSignal));
    return 0;
}

int MACHINE_WriteResetFile(const char *pszText)
{
    Note("reset_file", pszText != nullptr ? pszText : "");
    std::lock_guard<std::mutex> lock(Record().mtx);
    return Record().lResetResult;
}

int MACHINE_ExecImage(const char *pszPath, char *const *papszArgv)
{
    (void)papszArgv;
    Note("exec", pszPath != nullptr ? pszPath : "");
    std::lock_guard<std::mutex> lock(Record().mtx);
    errno = Record().lExecErrno;
    return -1;
}

int MACHINE_LockMemory(void)
{
    Note("lock_memory", "");
    return 0;
}
