// SPDX-License-Identifier: Apache-2.0
#include "custom/oem_archive.h"

#include "base/block_io.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "custom/update_custom.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An entry is unpacked under this name (beside /tmp/oem, never an entry's own name) and
// takes its own name only once it is whole.
constexpr const char OEM_PART_FILE[] = "/tmp/oem.part";
constexpr size_t OEM_COPY_CHUNK = 64 * 1024;

// Makes the directories of svRel (a path below /tmp/oem, its last component excluded
// unless bWhole) that do not exist yet; false when one of them exists as anything but a
// directory (a link among them).
bool MakeDirs(std::string_view svRel, bool bWhole)
{
    std::string strPath = UPDATE_OEM_DIR;
    while (!svRel.empty()) {
        size_t ulSlash = svRel.find('/');
        if (ulSlash == std::string_view::npos && !bWhole) {
            break;
        }
        strPath += '/';
        strPath += svRel.substr(0, ulSlash);
        svRel = ulSlash == std::string_view::npos ? std::string_view() : svRel.substr(ulSlash + 1);
        struct stat stInfo;
        // lstat, unlike stat, does not follow a link, so a link to a directory is seen as a link
        // and refused. For "a/b/c.txt" with bWhole false, the loop handles a, then a/b, and stops
        // before c.txt.
        if (lstat(strPath.c_str(), &stInfo) == 0) {
            if (!S_ISDIR(stInfo.st_mode)) {
                return false;
            }
        } else if (mkdir(strPath.c_str(), 0755) != 0) {
            return false;
        }
    }
    return true;
}

// Unpacks the data of entry svName of the archive (quoted as strArchive) to
// "/tmp/oem/" + svRel: unzip writes it to this process, which writes at most
// UPDATE_OEM_ENTRY_MAX bytes of it to a file of its own, renamed to the entry's name
// once unzip ended well. Null, or why the entry is not extracted; then nothing of it
// stays.
const char *ExtractEntry(const std::string &strArchive, std::string_view svName, std::string_view svRel)
{
    const std::string strCmd = "unzip -p " + strArchive + " " + FUNC_ShellQuote(svName);
    UPDATE_LogFile("%s .\n", strCmd.c_str());
    unlink(OEM_PART_FILE);
    UniqueFd fd(open(OEM_PART_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return "its file cannot be made";
    }
    const char *pszWhy = nullptr;
    UniquePipe pstPipe(MACHINE_OpenCommand(strCmd.c_str()));
    if (!pstPipe) {
        pszWhy = "unzip failed";
    } else {
        std::string strChunk(OEM_COPY_CHUNK, '\0');
        uint64_t ullWritten = 0;
        size_t ulGot;
        while (pszWhy == nullptr && (ulGot = fread(&strChunk[0], 1, strChunk.size(), pstPipe.get())) > 0) {
            if (ullWritten + ulGot > UPDATE_OEM_ENTRY_MAX) {
                pszWhy = UPDATE_OEM_TOO_LARGE;  // and nothing beyond the bound is written
            } else if (UPDATE_WriteFull(fd.get(), strChunk.data(), ulGot) != 0) {
                pszWhy = "its file cannot be written";
            }
            ullWritten += ulGot;
        }
        // Closing the pipe early ends unzip (it cannot write any more).
        const int lStatus = MACHINE_CloseCommand(pstPipe.release());
        if (pszWhy == nullptr && lStatus != 0) {
            pszWhy = "unzip failed";
        }
    }
    if (close(fd.release()) != 0 && pszWhy == nullptr) {
        pszWhy = "its file cannot be written";
    }
    const std::string strPath = std::string(UPDATE_OEM_DIR) + "/" + std::string(svRel);
    if (pszWhy == nullptr && rename(OEM_PART_FILE, strPath.c_str()) != 0) {
        pszWhy = "its file cannot be made";
    }
    if (pszWhy != nullptr) {
        unlink(OEM_PART_FILE);
    }
    return pszWhy;
}

}  // namespace

int UPDATE_UnpackOemArchive(const char *pszArchive)
{
    const std::string strArchive = FUNC_ShellQuote(pszArchive);
    std::string strCmd = "rm -rf " + FUNC_ShellQuote(UPDATE_OEM_DIR) + ";mkdir -p " + FUNC_ShellQuote(UPDATE_OEM_DIR) +
                         ";unzip -l " + strArchive + " >/dev/null";
    UPDATE_LogFile("%s .\n", strCmd.c_str());
    int lRet = FUNC_System(strCmd.c_str());
    if (lRet != 0) {
        return lRet;
    }
    std::vector<OEM_ZIP_ENTRY_S> vecEntries;
    if (UPDATE_ReadZipEntries(pszArchive, &vecEntries) != 0) {
        UPDATE_Log("customization archive %s: its directory cannot be read.\n", pszArchive);
        return -1;
    }
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        const std::string &strName = vecEntries[i].strName;
        const char *pszWhy = UPDATE_OemEntryRefusal(vecEntries, i);
        if (pszWhy == nullptr && strName.size() > UPDATE_OEM_PREFIX.size()) {
            std::string_view svRel = std::string_view(strName).substr(UPDATE_OEM_PREFIX.size());
            const bool bDir = svRel.back() == '/';
            if (!MakeDirs(bDir ? svRel.substr(0, svRel.size() - 1) : svRel, bDir)) {
                pszWhy = "its directory cannot be made";
            } else if (!bDir) {
                // The entry's data only: unzip makes no file, directory or link itself.
                pszWhy = ExtractEntry(strArchive, strName, svRel);
            }
        }
        if (pszWhy != nullptr) {
            UPDATE_Log("customization archive entry %s not extracted: %s.\n", UPDATE_ShownText(strName).c_str(),
                       pszWhy);
        }
    }
    return 0;
}
