// SPDX-License-Identifier: Apache-2.0
// The hand-over words, encoded then parsed: a user's command line (the input's words,
// split at NUL bytes) parsed as the first process parses it; when its unrecognised words
// are forwarded, the launch vector for the package's updater built from it (its log
// line, split as the shell would, must give the same words: everything outside quotes a
// plain word), parsed by the request parser again. The package's updater must read the package's
// directory as its source, the same flags and forwarded words, and -loop as -loop. (The parser alone on any
// words is the request target.)
#include "fuzz_support.h"

#include "base/update_request.h"
#include "flash/mtd_housekeeping.h"
#include "frontend/handover.h"
#include "frontend/request.h"
#include "procedures/update_comm.h"

#include <cstring>

namespace {
// The words sh would make of the part of a launch line after "/tmp/busybox ": quotes of the
// quoting helper ('...' and \' between them) removed, blanks between words. Anything
// else outside quotes is a quoting fault.
std::vector<std::string> ShellWords(std::string_view svLine)
{
    std::vector<std::string> vecWords;
    std::string strWord;
    bool bInWord = false;
    for (size_t i = 0; i < svLine.size(); ++i) {
        char c = svLine[i];
        if (c == ' ') {
            if (bInWord) {
                vecWords.push_back(strWord);
                strWord.clear();
                bInWord = false;
            }
        } else if (c == '\'') {
            size_t ulEnd = svLine.find('\'', i + 1);
            if (ulEnd == std::string_view::npos) {
                abort();
            }
            strWord.append(svLine.substr(i + 1, ulEnd - i - 1));
            i = ulEnd;
            bInWord = true;
        } else if (c == '\\' && i + 1 < svLine.size() && svLine[i + 1] == '\'') {
            strWord.push_back('\'');
            ++i;
            bInWord = true;
        } else if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == '.' || c == '_') {
            strWord.push_back(c);
            bInWord = true;
        } else {
            abort();  // a shell character outside quotes
        }
    }
    if (bInWord) {
        vecWords.push_back(strWord);
    }
    return vecWords;
}
// The words of a text of forwarded arguments as the hand-over passes them on (the text
// cannot carry an empty argument or one holding a blank: those go as they split).
std::vector<std::string> Words(std::string_view svText)
{
    std::vector<std::string> vecWords;
    std::string_view svWord;
    while (UPDATE_NextWord(&svText, &svWord)) {
        vecWords.emplace_back(svWord);
    }
    return vecWords;
}
// What the request parser leaves unrecognised of the forwarded words after a plain
// request of its own (a word it ignores, such as "1" split off a forwarded "-x 1", is
// not passed on as one): the words must mean the same after the hand-over's words.
std::string UnknownAlone(std::string_view svForwarded)
{
    std::vector<std::string> vecWords = {"update", "-local", "/tmp/", "uImage"};
    for (std::string &strWord : Words(svForwarded)) {
        vecWords.push_back(std::move(strWord));
    }
    ArgVector stArgv(std::move(vecWords));
    UPDATE_REQUEST_S stAlone;
    char szAlone[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    UPDATE_ParseArgs(stArgv.Count(), stArgv.Get(), &stAlone, szAlone);
    return szAlone;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::SelectBoard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    ArgVector stUser(fuzz::InputWords("update", pucData, ulSize));
    UPDATE_REQUEST_S stReq;
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    if (UPDATE_ParseArgs(stUser.Count(), stUser.Get(), &stReq, szUnknown) == 0 || szUnknown[0] == '\0' ||
        stReq.UpdateType == 0 || UPDATE_CheckForwardedArgs(szUnknown) != 0) {
        return 0;  // nothing is handed over
    }
    char szRemote[UPDATE_FILE_PATH_SIZE];
    char szLocal[UPDATE_FILE_PATH_SIZE];
    UPDATE_GetFilePath(&stReq, szRemote, szLocal);
    char szDir[UPDATE_FILE_PATH_SIZE] = {};
    if (UPDATE_GetPackageDir(szLocal, szDir, sizeof(szDir)) != 0) {
        return 0;
    }
    char szPara[UPDATE_PARA_SIZE] = {};
    if (UPDATE_EncodePara(&stReq, szUnknown, szPara) != 0) {
        return 0;  // refused whole: the words do not fit
    }
    std::vector<std::string> vecArgv;
    std::string strLine;
    if (UPDATE_BuildLaunchArgv(szDir, szPara, &vecArgv, &strLine) != 0) {
        return 0;  // refused whole: too long for its line
    }
    // The log line shows the vector: its words, the values quoted.
    const std::string strPrefix = "/tmp/busybox ";
    if (vecArgv.empty() || vecArgv.front() != "/tmp/busybox" || strLine.compare(0, strPrefix.size(), strPrefix) != 0 ||
        ShellWords(std::string_view(strLine).substr(strPrefix.size())) !=
            std::vector<std::string>(vecArgv.begin() + 1, vecArgv.end())) {
        abort();
    }
    std::vector<std::string> vecWords(vecArgv.begin() + 1, vecArgv.end());
    if (vecWords.empty() || vecWords.front() != "update" || vecWords.back() != "-loop") {
        abort();
    }
    ArgVector stChildArgv(std::move(vecWords));
    UPDATE_REQUEST_S stChild;
    char szChildUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    UPDATE_ParseArgs(stChildArgv.Count(), stChildArgv.Get(), &stChild, szChildUnknown);
    if (stChild.TransType != UPDATE_TRANS_LOCAL || stChild.PathFlag != 1 || strcmp(stChild.LocalPath, szDir) != 0 ||
        (stChild.UpdateType & UPDATE_TYPE_UPDATE) != 0 || stChild.ForceFlag != stReq.ForceFlag ||
        stChild.RebootFlag != stReq.RebootFlag || stChild.CheckFlag != stReq.CheckFlag || stChild.DebugFlag != 0 ||
        Words(szChildUnknown) != Words(UnknownAlone(szUnknown))) {
        abort();
    }
    return 0;
}
