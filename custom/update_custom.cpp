// SPDX-License-Identifier: Apache-2.0
#include "custom/update_custom.h"

#include "base/machine.h"
#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "custom/oem_archive.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

namespace {
// Lines of the manufacturer information are read in pieces of at most this many bytes,
// and an environment line is taken up to this length.
constexpr size_t MANU_LINE_MAX = 511;

// Keys of the lines that identify this very device, in the order they are tried.
constexpr std::string_view g_asvIdentityKeys[] = {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER"};

// Runs a command line with the shell; a line too long for the command buffer is refused
// rather than cut.
int RunCommand(const std::string &strCmd)
{
    if (strCmd.size() >= FUNC_CMD_SIZE) {
        UPDATE_Log("Command too long (%u characters): %.64s...\n", static_cast<unsigned>(strCmd.size()),
                   strCmd.c_str());
        return UPDATE_ERR_GENERAL;
    }
    return FUNC_System(strCmd.c_str());
}

// Logs (log file) and runs a command line of a device tool (loadtools, flash_tool).
int RunToolCommand(const std::string &strCmd)
{
    UPDATE_LogFile("%s\n", strCmd.c_str());
    return RunCommand(strCmd);
}

// Reads one piece of a line: up to the line end (kept) or MANU_LINE_MAX bytes. Bytes are
// taken as they are, NULs included. Returns false at the end of the file.
bool ReadPiece(FILE *pstFile, std::string *pstrPiece)
{
    pstrPiece->clear();
    int c;
    while (pstrPiece->size() < MANU_LINE_MAX && (c = getc(pstFile)) != EOF) {
        pstrPiece->push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !pstrPiece->empty();
}

// The first environment line whose key (the text before its first ':') is exactly the
// name, as "cat ENV | grep '^NAME:'" prints it: cut to MANU_LINE_MAX bytes and ended by
// a line feed. Empty when there is none (ETH1_MAC_ADDRESS or MAC_ADDRESS2 lines are not
// the device's MAC_ADDRESS).
std::string EnvironmentLine(const char *pszEnvPath, std::string_view svName)
{
    std::string strCmd = "cat " + FUNC_ShellQuote(pszEnvPath) + " | grep " + FUNC_ShellQuote("^" + std::string(svName) + ":");
    std::string strFound;
    if (!FUNC_ReadFirstLine(strCmd.c_str(), MANU_LINE_MAX, &strFound)) {
        return std::string();
    }
    // The line replaces a whole line of the file, so it gets its line end back.
    strFound.push_back('\n');
    return strFound;
}

// The device's identity lines, each looked up in the environment at most once per file:
// a file of many identity lines runs no more commands than there are keys.
struct IDENTITY_LINES_S {
    bool abLooked[std::size(g_asvIdentityKeys)] = {};
    std::string astrLine[std::size(g_asvIdentityKeys)];
};

// The device's own line for a line of the manufacturer information, or empty when the
// package's line stays.
std::string IdentityLine(std::string_view svLine, const char *pszEnvPath, IDENTITY_LINES_S *pstLines)
{
    std::string_view svKey = svLine.substr(0, svLine.find(':'));
    for (size_t i = 0; i < std::size(g_asvIdentityKeys); ++i) {
        std::string_view svName = g_asvIdentityKeys[i];
        if (svKey.substr(0, svName.size()) == svName) {
            if (!pstLines->abLooked[i]) {
                pstLines->astrLine[i] = EnvironmentLine(pszEnvPath, svName);
                pstLines->abLooked[i] = true;
            }
            return pstLines->astrLine[i];
        }
    }
    return std::string();
}
}

// "MaunInfoFile" in the messages below is the interface text: do not correct it.
int UPDATE_AdaptManuInfoWithEnv(const char *pszInput, const char *pszOutput, const char *pszEnvPath)
{
    UniqueFile pstInput(fopen(pszInput, "r"));
    if (!pstInput) {
        UPDATE_Log("Read MaunInfoFile: %s failed\n", pszInput);
        return UPDATE_ERR_OPEN;
    }
    RunCommand("rm -rf " + FUNC_ShellQuote(pszOutput));
    UniqueFd fdOutput(open(pszOutput, O_RDWR | O_CREAT | O_TRUNC, 0777));
    if (!fdOutput.valid()) {
        UPDATE_Log("Write MaunInfoFile: %s failed\n", pszOutput);
        return UPDATE_ERR_OPEN;
    }

    std::string strPiece;
    std::string strReplacement;
    IDENTITY_LINES_S stIdentity;
    bool bLineStart = true;
    bool bReplaced = false;
    while (ReadPiece(pstInput.get(), &strPiece)) {
        // Only the first piece of a line carries its key. The rest of an over-long line
        // goes with it: copied after a kept piece, dropped after a replaced one.
        const std::string *pstrOut = &strPiece;
        if (bLineStart) {
            strReplacement = IdentityLine(strPiece, pszEnvPath, &stIdentity);
            bReplaced = !strReplacement.empty();
            if (bReplaced) {
                pstrOut = &strReplacement;
            }
        } else if (bReplaced) {
            pstrOut = nullptr;
        }
        bLineStart = strPiece.back() == '\n';
        if (pstrOut != nullptr && UPDATE_WriteFull(fdOutput.get(), pstrOut->data(), pstrOut->size()) != 0) {
            UPDATE_Log("Write MaunInfoFile: %s failed\n", pszOutput);
            return UPDATE_ERR_WRITE;
        }
    }
    // A read that failed part way must not pass for the end of the file.
    if (ferror(pstInput.get())) {
        UPDATE_Log("Read MaunInfoFile: %s failed\n", pszInput);
        return UPDATE_ERR_OPEN;
    }
    if (fdOutput.reset() != 0) {
        UPDATE_Log("Write MaunInfoFile: %s failed\n", pszOutput);
        return UPDATE_ERR_WRITE;
    }
    return 0;
}

int UPDATE_AdaptManuInfo(const char *pszInput, const char *pszOutput)
{
    return UPDATE_AdaptManuInfoWithEnv(pszInput, pszOutput, DEVICE_ENV_FILE);
}

int UPDATE_LoadManuInfo(const char *pszPath)
{
    UPDATE_LogFile("UPDATE_LoadManuInfo file : %s.\n", pszPath);
    if (!UPDATE_PathExists(pszPath)) {
        return 0;
    }
    int lRet = UPDATE_AdaptManuInfo(pszPath, UPDATE_OEM_MANUINFO_TMP);
    if (lRet != 0) {
        UPDATE_LogFile("UPDATE_AdaptManuInfo file failed: %s.\n", pszPath);
        return lRet;
    }
    return RunToolCommand(std::string(DEVICE_LOADTOOLS) + " " + FUNC_ShellQuote(UPDATE_OEM_MANUINFO_TMP) + " ManuInfo");
}

int UPDATE_LoadCfgInfo(const char *pszPath)
{
    if (!UPDATE_PathExists(pszPath)) {
        return 0;
    }
    return RunToolCommand(std::string(DEVICE_LOADTOOLS) + " " + FUNC_ShellQuote(pszPath) + " CfgInfo");
}

int UPDATE_LoadLogoFile(const char *pszName)
{
    std::string strSource = std::string(UPDATE_OEM_DIR) + "/" + pszName;
    if (!UPDATE_PathExists(strSource.c_str())) {
        return 0;
    }
    // The logo is written from /tmp; when it cannot be moved there, whatever /tmp holds
    // under that name is not written in its place.
    std::string strTarget = std::string(DEVICE_TMP_DIR) + "/" + pszName;
    int lRet =
        RunCommand("mv " + FUNC_ShellQuote(strSource) + " " + FUNC_ShellQuote(std::string(DEVICE_TMP_DIR) + "/"));
    if (lRet != 0) {
        return lRet;
    }
    return RunToolCommand(std::string(DEVICE_FLASH_TOOL) + " w " + FUNC_ShellQuote(strTarget));
}

int UPDATE_LoadResFile(const char *pszName)
{
    std::string strSource = std::string(UPDATE_OEM_DIR) + "/" + pszName;
    if (!UPDATE_PathExists(strSource.c_str())) {
        return 0;
    }
    // Packed in a child shell, so its "cd" leaves this process where it is. An archive
    // that could not be packed whole (no room in /tmp) is not written.
    std::string strArchive = std::string(DEVICE_TMP_DIR) + "/" + UPDATE_OEM_RES_ARCHIVE;
    int lRet = RunCommand("cd " + FUNC_ShellQuote(UPDATE_OEM_DIR) + " && tar zcvf " + FUNC_ShellQuote(strArchive) +
                          " " + FUNC_ShellQuote(pszName));
    if (lRet != 0) {
        return lRet;
    }
    return RunToolCommand(std::string(DEVICE_FLASH_TOOL) + " w " + FUNC_ShellQuote(strArchive));
}

int UPDATE_LoadCustom(const char *pszArchive)
{
    // A fresh /tmp/oem each time, so resources left by an earlier archive are not loaded
    // again; nothing of the archive lands outside it.
    int lRet = UPDATE_UnpackOemArchive(pszArchive);
    if (lRet != 0) {
        UPDATE_LogFile("tar file %s failed.\n", pszArchive);
        return lRet;
    }
    if (UPDATE_LoadManuInfo(UPDATE_OEM_MANUINFO) != 0) {
        UPDATE_LogFile("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo(UPDATE_OEM_CFGINFO) != 0) {
        UPDATE_LogFile("UPDATE_LoadCfgInfo failed.\n");
    }
    if (UPDATE_LoadLogoFile(UPDATE_OEM_LOGO) != 0) {
        UPDATE_LogFile("UPDATE_LoadLogoFile %s failed.\n", UPDATE_OEM_LOGO);
    }
    if (UPDATE_LoadResFile(UPDATE_OEM_RES) != 0) {
        UPDATE_LogFile("UPDATE_LoadLogoFile %s failed.\n", UPDATE_OEM_RES);
    }
    return 0;
}
