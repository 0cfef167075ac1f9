// SPDX-License-Identifier: Apache-2.0
#include "support/machine_record.h"

#include "base/func_exec.h"
#include "base/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Stands in for the device's machine calls by writing them down in one shared record instead of
// acting on the board. A sleep advances a simulated clock and then runs the test's hook, while
// program calls are noted first and then get their status or output from the test's answer
// function. Sleeps and commands therefore have no real effect unless a hook or answer brings one
// about. A test resets the record first, since that also drops hooks, answers and fixtures, then
// installs its own, runs the code and reads the calls back.
extern char **environ;

namespace {

struct RECORD_S {
    std::mutex mtx;
    std::vector<MACHINE_CALL_S> vecCalls;
    time_t ulNow = 1700000000;
    long lNowMs = 0;
    int lResetResult = 0;
    int lExecErrno = ENOENT;
    std::function<void(const MACHINE_CALL_S &)> fnSleepHook;
    MACHINE_ANSWER_FN fnAnswer;
    std::map<std::string, std::optional<std::string>> mapBoardFiles;  // nullopt: missing
    std::optional<std::string> optSelfPath;                            // nullopt: the real one
    std::map<FILE *, int> mapCommandStatus;                            // open commands: their answer's status
    bool bToolsStopped = false;                                        // FUNC_StopTools ran
};

RECORD_S &Record()
{
    static RECORD_S *pstRecord = new RECORD_S;  // never destroyed: detached threads may still call
    return *pstRecord;
}

// Appends one call and returns a copy, so the caller can pass it to a hook or answer after the
// lock is gone. The clock moves before the stamp is taken: a 6 second sleep begun at 1000 is
// recorded at 1006.
MACHINE_CALL_S Note(const char *pszOp, std::string strArg, long lAdvanceMs = 0,
                    std::vector<std::string> vecArgv = {})
{
    RECORD_S &stRec = Record();
    std::lock_guard<std::mutex> lock(stRec.mtx);
    // Short sleeps add up: with 700 ms held over, a sleep of 600 ms makes 1300, which moves ulNow
    // by 1 and leaves 300.
    stRec.lNowMs += lAdvanceMs;
    stRec.ulNow += static_cast<time_t>(stRec.lNowMs / 1000);
    stRec.lNowMs %= 1000;
    MACHINE_CALL_S stCall{pszOp, std::move(strArg), stRec.ulNow, std::move(vecArgv)};
    stRec.vecCalls.push_back(stCall);
    return stCall;
}

// The words of a null-terminated vector.
std::vector<std::string> Words(char *const *papszArgv)
{
    std::vector<std::string> vecWords;
    for (size_t i = 0; papszArgv != nullptr && papszArgv[i] != nullptr; ++i) {
        vecWords.emplace_back(papszArgv[i]);
    }
    return vecWords;
}

// Joins without quoting, so a word containing a space looks like two here; vecArgv in the recorded
// call keeps the words apart.
std::string Joined(const std::vector<std::string> &vecWords)
{
    std::string strOut;
    for (const std::string &strWord : vecWords) {
        strOut += (strOut.empty() ? "" : " ") + strWord;
    }
    return strOut;
}

// The test's answer to a program call.
MACHINE_ANSWER_S Answer(const MACHINE_CALL_S &stCall)
{
    // The function is copied under the lock and called after it is released. An answer that itself
    // reads the record or the clock would otherwise deadlock on the mutex.
    MACHINE_ANSWER_FN fnAnswer;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        fnAnswer = Record().fnAnswer;
    }
    return fnAnswer ? fnAnswer(stCall) : MACHINE_ANSWER_S();
}

// A stream that reads strText (a deleted temporary file, so fclose releases it).
FILE *StreamOf(const std::string &strText)
{
    FILE *pstFile = tmpfile();
    if (pstFile == nullptr) {
        return nullptr;
    }
    // The flush makes a failed write show up here rather than as a short text in the reader.
    if (fwrite(strText.data(), 1, strText.size(), pstFile) != strText.size() || fflush(pstFile) != 0) {
        fclose(pstFile);
        return nullptr;
    }
    rewind(pstFile);
    return pstFile;
}

// A wait status as the product's runners report it: the exit status, or for the shell
// the signal number, for a vector -1.
int StatusOf(int lWait, bool bShell)
{
    // The failure value of system, pclose or waitpid passes through before the macros could
    // misread it as a status. A program killed by signal 9 gives 9 for the shell and -1 for a
    // vector.
    if (lWait == -1) {
        return -1;
    }
    if (WIFEXITED(lWait)) {
        return WEXITSTATUS(lWait);
    }
    return bShell && WIFSIGNALED(lWait) ? WTERMSIG(lWait) : -1;
}

void AfterSleep(const MACHINE_CALL_S &stCall)
{
    // The hook runs on the sleeping thread, without the lock and after the call is recorded, so it
    // may use the other MACHINE_ functions and sees the time at the end of the sleep.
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
    // Returns a snapshot; calls made later do not change it.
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
    stRec.fnAnswer = nullptr;
    stRec.mapBoardFiles.clear();
    stRec.optSelfPath.reset();
    stRec.bToolsStopped = false;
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
    // The attempt is recorded even when the configured result is a failure. Note takes the same
    // mutex, so it has to finish before the lock below.
    Note("reset_file", pszText != nullptr ? pszText : "");
    std::lock_guard<std::mutex> lock(Record().mtx);
    return Record().lResetResult;
}

// Behaves like a failed exec: it returns -1 with the configured errno, so the caller's code after
// the exec runs too. errno is set last so that recording cannot overwrite it.
int MACHINE_ExecImage(const char *pszPath, char *const *papszArgv)
{
    Note("exec", pszPath != nullptr ? pszPath : "", 0, Words(papszArgv));
    std::lock_guard<std::mutex> lock(Record().mtx);
    errno = Record().lExecErrno;
    return -1;
}

int MACHINE_LockMemory(void)
{
    Note("lock_memory", "");
    return 0;
}

int MACHINE_SelfPath(char *pszBuf, size_t ulSize)
{
    Note("self_path", "");
    std::optional<std::string> optPath;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        optPath = Record().optSelfPath;
    }
    if (!optPath) {
        // The test program's own path: reading it acts on nothing.
        char szOwn[4096];
        // readlink adds no terminator, so the string is built from the returned length.
        ssize_t lLen = readlink("/proc/self/exe", szOwn, sizeof(szOwn));
        if (lLen < 0) {
            return -1;
        }
        optPath = std::string(szOwn, static_cast<size_t>(lLen));
    }
    // The terminator needs a byte too: a 64-byte buffer takes 63 characters, and 64 are refused
    // with the buffer untouched.
    if (optPath->size() >= ulSize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(pszBuf, optPath->c_str(), optPath->size() + 1);
    return 0;
}

void MACHINE_SetSelfPath(const std::string &strPath)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().optSelfPath = strPath;
}

void MACHINE_SetCommandAnswer(MACHINE_ANSWER_FN fnAnswer)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().fnAnswer = std::move(fnAnswer);
}

// Rows are compared by strArg alone, whatever the operation, and the first match wins. A call
// without a row gets the default answer.
MACHINE_ANSWER_FN MACHINE_AnswerFrom(std::vector<std::pair<std::string, MACHINE_ANSWER_S>> vecTable)
{
    return [vecTable = std::move(vecTable)](const MACHINE_CALL_S &stCall) {
        for (const auto &stRow : vecTable) {
            if (stRow.first == stCall.strArg) {
                return stRow.second;
            }
        }
        return MACHINE_ANSWER_S();
    };
}

MACHINE_ANSWER_S MACHINE_RunOnHost(const MACHINE_CALL_S &stCall)
{
    MACHINE_ANSWER_S stAnswer;
    if (stCall.strOp == "system") {
        stAnswer.lStatus = StatusOf(std::system(stCall.strArg.c_str()), true);
    } else if (stCall.strOp == "argv") {
        std::vector<char *> vecArgv;
        for (const std::string &strWord : stCall.vecArgv) {
            vecArgv.push_back(const_cast<char *>(strWord.c_str()));
        }
        vecArgv.push_back(nullptr);
        pid_t pid = -1;
        int lSpawn = vecArgv[0] == nullptr ? ENOENT
                                           : posix_spawn(&pid, vecArgv[0], nullptr, nullptr, vecArgv.data(), environ);
        if (lSpawn != 0) {
            stAnswer.lStatus = 1;  // as the product's runner: the program cannot be started
            stAnswer.lExecErrno = lSpawn;
            return stAnswer;
        }
        int lWait = 0;
        while (waitpid(pid, &lWait, 0) < 0 && errno == EINTR) {
        }
        stAnswer.lStatus = StatusOf(lWait, false);
    } else if (stCall.strOp == "command") {
        FILE *pstPipe = popen(stCall.strArg.c_str(), "r");
        if (pstPipe == nullptr) {
            stAnswer.bStarts = false;
            return stAnswer;
        }
        char acBuf[4096];
        size_t ulRead;
        while ((ulRead = fread(acBuf, 1, sizeof(acBuf), pstPipe)) > 0) {
            stAnswer.strOutput.append(acBuf, ulRead);
        }
        stAnswer.lStatus = StatusOf(pclose(pstPipe), true);
    }
    return stAnswer;
}

void MACHINE_SetBoardFile(const std::string &strPath, const std::string &strText)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().mapBoardFiles[strPath] = strText;
}

void MACHINE_SetBoardFileMissing(const std::string &strPath)
{
    std::lock_guard<std::mutex> lock(Record().mtx);
    Record().mapBoardFiles[strPath] = std::nullopt;
}

// Keeps the call order; an empty vecOps selects everything. A call without an argument gives the
// bare name, such as "sync", with no trailing space.
std::vector<std::string> MACHINE_RecordedLines(const std::vector<std::string> &vecOps)
{
    std::vector<std::string> vecLines;
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        if (vecOps.empty() || std::find(vecOps.begin(), vecOps.end(), stCall.strOp) != vecOps.end()) {
            vecLines.push_back(stCall.strOp + (stCall.strArg.empty() ? "" : " " + stCall.strArg));
        }
    }
    return vecLines;
}

int FUNC_System(const char *pszCmd)
{
    if (pszCmd == nullptr) {
        return -1;
    }
    return Answer(Note("system", pszCmd)).lStatus;
}

int FUNC_SystemBounded(const char *pszCmd, const char *pszWatched, uint64_t ullBound)
{
    const int lStatus = FUNC_System(pszCmd);
    // What the answer left in the watched file decides, as if it had grown while the
    // command ran.
    struct stat stFile;
    if (pszWatched != nullptr && stat(pszWatched, &stFile) == 0 && static_cast<uint64_t>(stFile.st_size) > ullBound) {
        Note("stopped", pszCmd);
        return FUNC_STOPPED_AT_BOUND;
    }
    return lStatus;
}

int FUNC_ExecArgv(char *const *papszArgv)
{
    std::vector<std::string> vecWords = Words(papszArgv);
    std::string strLine = Joined(vecWords);
    MACHINE_ANSWER_S stAnswer = Answer(Note("argv", std::move(strLine), 0, std::move(vecWords)));
    return stAnswer.lExecErrno != 0 ? 1 : stAnswer.lStatus;  // as the product's runner
}

FUNC_RUN_S FUNC_RunArgv(char *const *papszArgv)
{
    std::vector<std::string> vecWords = Words(papszArgv);
    std::string strLine = Joined(vecWords);
    MACHINE_ANSWER_S stAnswer = Answer(Note("argv", std::move(strLine), 0, std::move(vecWords)));
    if (stAnswer.lExecErrno != 0) {
        return {-1, stAnswer.lExecErrno};
    }
    return {stAnswer.lStatus, 0};
}

int FUNC_ExecArgvPolled(char *const *papszArgv, unsigned int ulPollMs, const std::function<void()> &fnPoll)
{
    std::vector<std::string> vecWords = Words(papszArgv);
    std::string strLine = Joined(vecWords);
    bool bStopped = false;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        bStopped = Record().bToolsStopped;
    }
    if (bStopped) {
        Note("tool_refused", std::move(strLine), 0, std::move(vecWords));
        return -1;
    }
    // One poll while it "runs", as many milliseconds later, and one when it has ended.
    MACHINE_CALL_S stCall = Note("argv", std::move(strLine), 0, std::move(vecWords));
    int lStatus = Answer(stCall).lStatus;
    if (fnPoll) {
        fnPoll();
        Note("sleep_ms", std::to_string(ulPollMs), static_cast<long>(ulPollMs));
        fnPoll();
    }
    return lStatus;
}

void FUNC_StopTools(void)
{
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        Record().bToolsStopped = true;
    }
    Note("stop_tools", "");
}

FILE *MACHINE_OpenCommand(const char *pszCmd)
{
    MACHINE_ANSWER_S stAnswer = Answer(Note("command", pszCmd != nullptr ? pszCmd : ""));
    if (!stAnswer.bStarts) {
        errno = ENOENT;
        return nullptr;
    }
    FILE *pstStream = StreamOf(stAnswer.strOutput);
    if (pstStream != nullptr) {
        std::lock_guard<std::mutex> lock(Record().mtx);
        Record().mapCommandStatus[pstStream] = stAnswer.lStatus;
    }
    return pstStream;
}

int MACHINE_CloseCommand(FILE *pstPipe)
{
    if (pstPipe == nullptr) {
        return -1;
    }
    int lStatus = 0;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        auto it = Record().mapCommandStatus.find(pstPipe);
        if (it != Record().mapCommandStatus.end()) {
            lStatus = it->second;
            Record().mapCommandStatus.erase(it);
        }
    }
    return fclose(pstPipe) != 0 ? -1 : lStatus;
}

// A path set by the test gives its text, one marked missing fails with ENOENT, and one never
// mentioned is opened on the host.
FILE *MACHINE_OpenBoardFile(const char *pszPath)
{
    std::string strPath = pszPath != nullptr ? pszPath : "";
    Note("board_file", strPath);
    std::optional<std::string> optText;
    // Needed because optText is empty both for a path marked missing and for one not in the map.
    bool bFixture = false;
    {
        std::lock_guard<std::mutex> lock(Record().mtx);
        auto it = Record().mapBoardFiles.find(strPath);
        if (it != Record().mapBoardFiles.end()) {
            bFixture = true;
            optText = it->second;
        }
    }
    if (!bFixture) {
        return fopen(strPath.c_str(), "r");
    }
    if (!optText) {
        errno = ENOENT;
        return nullptr;
    }
    return StreamOf(*optText);
}
