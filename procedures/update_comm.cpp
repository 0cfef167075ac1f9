// SPDX-License-Identifier: Apache-2.0
#include "procedures/update_comm.h"

#include "base/device_tools.h"
#include "base/handover_words.h"
#include "base/func_exec.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_status.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/image_kind.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update_comm"

namespace {

constexpr size_t LAUNCH_CMD_SIZE = 512;

}  // namespace

const char *UPDATE_HandOverTypeWord(unsigned int ulType)
{
    // "all" as the parser gives it for the board (its mask applied), and nothing else,
    // means "all" again to the package's updater.
    const bool bOnlyAll = ulType != 0 && (ulType & ~UPDATE_TYPE_ALL) == 0;
    if (ulType == UPDATE_TYPE_ALL ||
        (bOnlyAll && g_pstBoardProfile != nullptr && UPDATE_IsBoardAll(ulType, *g_pstBoardProfile))) {
        return UPDATE_WORD_ALL;
    }
    const IMAGE_KIND_S *pstKind = UPDATE_FindImageKind(ulType);
    return pstKind != nullptr && pstKind->bHandedOver ? pstKind->apszWords[0] : nullptr;
}

int RelocateUpdate(const SUB_IMAGE_S *pstSubImage, const char *pszBinFile)
{
    UPDATE_LogFile("replace update ......\n");
    UPDATE_LogFile("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
                   UPDATE_EntryName(*pstSubImage).c_str(),
                   static_cast<int>(pstSubImage->FileLength), static_cast<int>(pstSubImage->FileOffset), pszBinFile);
    int lRet = UPDATE_UnpackFile(pszBinFile, pstSubImage->FileOffset, pstSubImage->FileLength, UPDATE_PKG_UPDATER);
    if (lRet != 0) {
        UPDATE_LogFile("unpack update to %s failed.\n", UPDATE_PKG_UPDATER);
    }
    return lRet;
}

namespace {

// Appends one word and the blank after it.
void AppendWord(char *pszUpdatePara, std::string_view svWord)
{
    UPDATE_AppendText(pszUpdatePara, UPDATE_PARA_SIZE, svWord);
    UPDATE_AppendText(pszUpdatePara, UPDATE_PARA_SIZE, " ");
}

// Appends one blank and the word after it.
void AppendFlag(char *pszUpdatePara, std::string_view svWord)
{
    UPDATE_AppendText(pszUpdatePara, UPDATE_PARA_SIZE, " ");
    UPDATE_AppendText(pszUpdatePara, UPDATE_PARA_SIZE, svWord);
}

}  // namespace

void UPDATE_EncodeType(unsigned int ulType, int lFallback, char *pszUpdatePara)
{
    const char *pszWord = UPDATE_HandOverTypeWord(ulType);
    if (pszWord == nullptr && lFallback == 0) {
        pszWord = UPDATE_WORD_ALL;
    }
    if (pszWord != nullptr) {
        AppendWord(pszUpdatePara, pszWord);
    }
}

void UPDATE_EncodeFlags(unsigned int ulForce, unsigned int ulReboot, char *pszUpdatePara)
{
    if (ulForce == 1) {
        AppendFlag(pszUpdatePara, UPDATE_WORD_FORCE);
    }
    AppendFlag(pszUpdatePara, ulReboot == 1 ? UPDATE_WORD_REBOOT : UPDATE_WORD_WAIT);
}

int UPDATE_EncodePara(const UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs, char *pszUpdatePara)
{
    pszUpdatePara[0] = '\0';
    UPDATE_EncodeType(pstReq->UpdateType & ~static_cast<unsigned int>(UPDATE_TYPE_UPDATE), 1, pszUpdatePara);
    if (pstReq->ForceFlag == 1) {
        AppendWord(pszUpdatePara, UPDATE_WORD_FORCE);
    }
    if (pstReq->RebootFlag == 0) {
        AppendWord(pszUpdatePara, UPDATE_WORD_WAIT);
    }
    // A check request stays one in the package's updater: without the word it would
    // install the package it was asked only to check.
    if (pstReq->CheckFlag == 1) {
        AppendWord(pszUpdatePara, UPDATE_WORD_CHECK);
    }
    if (pszUnknownArgs != nullptr) {
        size_t ulWhole = strlen(pszUpdatePara) + strlen(pszUnknownArgs);
        if (UPDATE_AppendText(pszUpdatePara, UPDATE_PARA_SIZE, pszUnknownArgs) != ulWhole) {
            return -1;
        }
    }
    return 0;
}

bool UPDATE_NextWord(std::string_view *psvRest, std::string_view *psvWord)
{
    size_t ulStart = psvRest->find_first_not_of(UPDATE_WORD_SEPARATORS);
    if (ulStart == std::string_view::npos) {
        psvRest->remove_prefix(psvRest->size());
        return false;
    }
    psvRest->remove_prefix(ulStart);
    *psvWord = psvRest->substr(0, psvRest->find_first_of(UPDATE_WORD_SEPARATORS));
    psvRest->remove_prefix(psvWord->size());
    return true;
}

int UPDATE_BuildLaunchArgv(const char *pszDir, const char *pszUpdatePara, std::vector<std::string> *pvecArgv,
                           std::string *pstrLine)
{
    // "<updater> update -local DIR WORDS... -loop"; the line shows each value quoted.
    std::vector<std::string> &vecArgv = *pvecArgv;
    std::string &strLine = *pstrLine;
    vecArgv = {UPDATE_PKG_UPDATER, "update", std::string(UPDATE_WORD_LOCAL), pszDir};
    strLine = std::string(UPDATE_PKG_UPDATER) + " update " + std::string(UPDATE_WORD_LOCAL) + " " +
              FUNC_ShellQuote(pszDir);
    std::string_view svWords(pszUpdatePara, strnlen(pszUpdatePara, UPDATE_PARA_SIZE));
    std::string_view svWord;
    while (UPDATE_NextWord(&svWords, &svWord)) {
        vecArgv.emplace_back(svWord);
        strLine += ' ';
        strLine += FUNC_ShellQuote(svWord);
    }
    vecArgv.emplace_back(UPDATE_WORD_LOOP);
    strLine += ' ';
    strLine += UPDATE_WORD_LOOP;
    return strLine.size() < LAUNCH_CMD_SIZE ? 0 : -1;
}

namespace {

// What "chmod +x" does to the extracted updater: execute rights added for everyone.
void MakeExecutable(const char *pszPath)
{
    struct stat stFile = {};
    if (stat(pszPath, &stFile) != 0 ||
        chmod(pszPath, (stFile.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0) {
        // Its exec then fails, and says so.
        UPDATE_LogFile("chmod +x %s failed: %s\n", pszPath, strerror(errno));
    }
}

}  // namespace

int UPDATE_LaunchUpdate(const char *pszDir, const char *pszUpdatePara)
{
    std::vector<std::string> vecArgv;
    std::string strLine;
    if (UPDATE_BuildLaunchArgv(pszDir, pszUpdatePara, &vecArgv, &strLine) != 0) {
        // A cut command line would run something else than asked: refuse it whole.
        UPDATE_Log("Launch update cmd (%s) too long (%u characters, max %u)\n", strLine.c_str(),
                   static_cast<unsigned int>(strLine.size()), static_cast<unsigned int>(LAUNCH_CMD_SIZE - 1));
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LogFile("%s\n", strLine.c_str());
    UPDATE_Log("Launch update cmd (%s)\n", strLine.c_str());
    MakeExecutable(UPDATE_PKG_UPDATER);
    std::vector<char *> vecPointers;
    for (std::string &strWord : vecArgv) {
        vecPointers.push_back(&strWord[0]);
    }
    vecPointers.push_back(nullptr);
    // While the package's updater runs, its progress reaches this process only through
    // the rate file it writes; the watch loop looks there meanwhile.
    UPDATE_NoteHandOverRunning(true);
    const FUNC_RUN_S stRun = FUNC_RunArgv(vecPointers.data());
    UPDATE_NoteHandOverRunning(false);
    if (stRun.lExecErrno != 0) {
        // Not a program this kernel starts: refused as a package whose updater is none.
        UPDATE_Log("Launch update cmd (%s) failed\n", strLine.c_str());
        UPDATE_Log("the package's updater %s cannot be started: %s\n", UPDATE_PKG_UPDATER,
                   strerror(stRun.lExecErrno));
        return UPDATE_ERR_PACKAGE_TABLE;
    }
    if (stRun.lStatus != 0) {
        UPDATE_Log("Launch update cmd (%s) failed\n", strLine.c_str());
    }
    return stRun.lStatus;
}

int UPDATE_LinkPackage(UPDATE_LINK_S *pstLink)
{
    if (link(pstLink->szPkgName, pstLink->szLinkName) != 0) {
        int lErr = errno;
        UPDATE_Log("failed to create hard link %s for %s, error %s\n", pstLink->szLinkName, pstLink->szPkgName,
                   strerror(lErr));
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LogFile("create hard link %s success\n", pstLink->szLinkName);
    return 0;
}
