// SPDX-License-Identifier: Apache-2.0
#include "procedures/update_comm.h"

#include "base/device_tools.h"
#include "base/handover_words.h"
#include "base/func_exec.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_status.h"
#include "base/update_log.h"
#include "flash/image_kind.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update_comm"

namespace {

// The word of exactly one update-type value, or null: a kind handed over by its first
// word, or the whole "all" set.
const char *HandOverWord(unsigned int ulType)
{
    if (ulType == UPDATE_TYPE_ALL) {
        return UPDATE_WORD_ALL;
    }
    const IMAGE_KIND_S *pstKind = UPDATE_FindImageKind(ulType);
    return pstKind != nullptr && pstKind->bHandedOver ? pstKind->apszWords[0] : nullptr;
}

constexpr size_t LAUNCH_CMD_SIZE = 512;

}  // namespace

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
    const char *pszWord = HandOverWord(ulType);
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

int UPDATE_BuildLaunchCmd(const char *pszDir, const char *pszUpdatePara, std::string *pstrCmd)
{
    // "chmod +x %s; %s -local %s %s -loop" with the updater, "<updater> update", the
    // directory and the words, each value quoted so the shell only splits between them.
    std::string &strCmd = *pstrCmd;
    strCmd = "chmod +x ";
    strCmd += UPDATE_PKG_UPDATER;
    strCmd += "; ";
    strCmd += UPDATE_PKG_UPDATER;
    strCmd += " update ";
    strCmd += UPDATE_WORD_LOCAL;
    strCmd += ' ';
    strCmd += FUNC_ShellQuote(pszDir);
    std::string_view svWords(pszUpdatePara, strnlen(pszUpdatePara, UPDATE_PARA_SIZE));
    std::string_view svWord;
    while (UPDATE_NextWord(&svWords, &svWord)) {
        strCmd += ' ';
        strCmd += FUNC_ShellQuote(svWord);
    }
    strCmd += ' ';
    strCmd += UPDATE_WORD_LOOP;
    return strCmd.size() < LAUNCH_CMD_SIZE ? 0 : -1;
}

int UPDATE_LaunchUpdate(const char *pszDir, const char *pszUpdatePara)
{
    std::string strCmd;
    if (UPDATE_BuildLaunchCmd(pszDir, pszUpdatePara, &strCmd) != 0) {
        // A cut command line would run something else than asked: refuse it whole.
        UPDATE_Log("Launch update cmd (%s) too long (%u characters, max %u)\n", strCmd.c_str(),
                   static_cast<unsigned int>(strCmd.size()), static_cast<unsigned int>(LAUNCH_CMD_SIZE - 1));
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LogFile("%s\n", strCmd.c_str());
    UPDATE_Log("Launch update cmd (%s)\n", strCmd.c_str());
    // While the package's updater runs, its progress reaches this process only through
    // the rate file it writes; the watch loop looks there meanwhile.
    UPDATE_NoteHandOverRunning(true);
    int lRet = FUNC_System(strCmd.c_str());
    UPDATE_NoteHandOverRunning(false);
    if (lRet != 0) {
        UPDATE_Log("Launch update cmd (%s) failed\n", strCmd.c_str());
    }
    return lRet;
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
