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

constexpr uint32_t ZIP_END_SIG = 0x06054b50;
constexpr uint32_t ZIP_CENTRAL_SIG = 0x02014b50;
constexpr size_t ZIP_END_SIZE = 22;
constexpr size_t ZIP_END_SEARCH = ZIP_END_SIZE + 0xffff;  // the end record and its longest comment
constexpr size_t ZIP_CENTRAL_SIZE = 46;
constexpr uint32_t ZIP_DIRECTORY_MAX = 16u << 20;  // far more than any customization archive needs
constexpr uint32_t MODE_TYPE_MASK = 0170000;
constexpr uint32_t MODE_LINK = 0120000;
// Every name reaches "unzip -p ARCHIVE NAME" whole, well inside a command line.
constexpr size_t OEM_NAME_MAX = 200;
// An entry is unpacked under this name (beside /tmp/oem, never an entry's own name) and
// takes its own name only once it is whole.
constexpr const char OEM_PART_FILE[] = "/tmp/oem.part";
constexpr size_t OEM_COPY_CHUNK = 64 * 1024;
constexpr const char OEM_TOO_LARGE[] = "larger than 16 MiB";
static_assert(UPDATE_OEM_ENTRY_MAX == 16u << 20, "the bound the message names");
constexpr std::string_view OEM_PREFIX = "oem/";

uint16_t Le16(const unsigned char *puc)
{
    return static_cast<uint16_t>(puc[0] | (puc[1] << 8));
}

uint32_t Le32(const unsigned char *puc)
{
    return static_cast<uint32_t>(puc[0]) | (static_cast<uint32_t>(puc[1]) << 8) |
           (static_cast<uint32_t>(puc[2]) << 16) | (static_cast<uint32_t>(puc[3]) << 24);
}

bool ReadAt(int fd, off_t lOffset, unsigned char *puc, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lGot = pread(fd, puc + ulDone, ulLen - ulDone, lOffset + static_cast<off_t>(ulDone));
        if (lGot < 0 && errno == EINTR) {
            continue;
        }
        if (lGot <= 0) {
            return false;
        }
        ulDone += static_cast<size_t>(lGot);
    }
    return true;
}

// Whether strPath lies below strDir (strDir is a directory name without its '/').
bool IsBelow(std::string_view svPath, std::string_view svDir)
{
    return svPath.size() > svDir.size() && svPath.substr(0, svDir.size()) == svDir && svPath[svDir.size()] == '/';
}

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
                pszWhy = OEM_TOO_LARGE;  // and nothing beyond the bound is written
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

int UPDATE_ReadZipEntries(const char *pszArchive, std::vector<OEM_ZIP_ENTRY_S> *pvecEntries)
{
    pvecEntries->clear();
    UniqueFd fd(open(pszArchive, O_RDONLY));
    struct stat stFile;
    if (!fd.valid() || fstat(fd.get(), &stFile) != 0 || static_cast<uint64_t>(stFile.st_size) < ZIP_END_SIZE) {
        return -1;
    }
    const uint64_t ullSize = static_cast<uint64_t>(stFile.st_size);
    const size_t ulTail = ullSize < ZIP_END_SEARCH ? static_cast<size_t>(ullSize) : ZIP_END_SEARCH;
    std::string strTail(ulTail, '\0');
    unsigned char *pucTail = reinterpret_cast<unsigned char *>(&strTail[0]);
    if (!ReadAt(fd.get(), static_cast<off_t>(ullSize - ulTail), pucTail, ulTail)) {
        return -1;
    }
    // The last end record of the file.
    size_t ulEnd = ulTail - ZIP_END_SIZE + 1;
    do {
        --ulEnd;
    } while (ulEnd > 0 && Le32(pucTail + ulEnd) != ZIP_END_SIG);
    if (Le32(pucTail + ulEnd) != ZIP_END_SIG) {
        return -1;
    }
    const unsigned char *pucRec = pucTail + ulEnd;
    const uint16_t usDisk = Le16(pucRec + 4);
    const uint16_t usDirDisk = Le16(pucRec + 6);
    const uint16_t usCount = Le16(pucRec + 10);
    const uint32_t ulDirSize = Le32(pucRec + 12);
    const uint32_t ulDirOffset = Le32(pucRec + 16);
    const uint64_t ullEndAt = ullSize - ulTail + ulEnd;
    if (usDisk != 0 || usDirDisk != 0 || usCount == 0xffff || ulDirOffset == 0xffffffffu ||
        ulDirSize > ZIP_DIRECTORY_MAX || static_cast<uint64_t>(ulDirOffset) + ulDirSize > ullEndAt) {
        return -1;
    }
    std::string strDir(ulDirSize, '\0');
    const unsigned char *pucDir = reinterpret_cast<const unsigned char *>(strDir.data());
    if (!ReadAt(fd.get(), static_cast<off_t>(ulDirOffset), reinterpret_cast<unsigned char *>(&strDir[0]), ulDirSize)) {
        return -1;
    }
    size_t ulPos = 0;
    for (uint16_t i = 0; i < usCount; ++i) {
        if (ulDirSize - ulPos < ZIP_CENTRAL_SIZE || Le32(pucDir + ulPos) != ZIP_CENTRAL_SIG) {
            return -1;
        }
        const unsigned char *pucHdr = pucDir + ulPos;
        const size_t ulRecord =
            ZIP_CENTRAL_SIZE + static_cast<size_t>(Le16(pucHdr + 28)) + Le16(pucHdr + 30) + Le16(pucHdr + 32);
        if (ulDirSize - ulPos < ulRecord) {
            return -1;
        }
        OEM_ZIP_ENTRY_S stEntry;
        stEntry.strName.assign(reinterpret_cast<const char *>(pucHdr + ZIP_CENTRAL_SIZE), Le16(pucHdr + 28));
        stEntry.bLink = ((Le32(pucHdr + 38) >> 16) & MODE_TYPE_MASK) == MODE_LINK;
        stEntry.ulSize = Le32(pucHdr + 24);
        pvecEntries->push_back(stEntry);
        ulPos += ulRecord;
    }
    return 0;
}

const char *UPDATE_OemEntryRefusal(const std::vector<OEM_ZIP_ENTRY_S> &vecEntries, size_t ulIndex)
{
    std::string_view svName = vecEntries[ulIndex].strName;
    if (svName.size() <= OEM_PREFIX.size() || svName.substr(0, OEM_PREFIX.size()) != OEM_PREFIX) {
        return svName == OEM_PREFIX ? nullptr : "outside oem/";
    }
    if (svName.size() > OEM_NAME_MAX) {
        return "name too long";
    }
    std::string_view svRel = svName.substr(OEM_PREFIX.size());
    if (svRel.back() == '/') {
        svRel.remove_suffix(1);
    }
    for (char c : svName) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || strchr("*?[]\\", c) != nullptr) {
            return "not a plain path";
        }
    }
    // Every component, the last one too (a name ending in "//" has an empty one).
    for (std::string_view svRest = svRel;;) {
        size_t ulSlash = svRest.find('/');
        std::string_view svPart = svRest.substr(0, ulSlash);
        if (svPart.empty() || svPart == "." || svPart == "..") {
            return "not a plain path";
        }
        if (ulSlash == std::string_view::npos) {
            break;
        }
        svRest.remove_prefix(ulSlash + 1);
    }
    if (vecEntries[ulIndex].bLink) {
        return "a link";
    }
    if (vecEntries[ulIndex].ulSize > UPDATE_OEM_ENTRY_MAX) {
        return OEM_TOO_LARGE;
    }
    std::string_view svPath = svName.back() == '/' ? svName.substr(0, svName.size() - 1) : svName;
    for (const OEM_ZIP_ENTRY_S &stOther : vecEntries) {
        std::string_view svLink = stOther.strName;
        if (!svLink.empty() && svLink.back() == '/') {
            svLink.remove_suffix(1);
        }
        if (stOther.bLink && IsBelow(svPath, svLink)) {
            return "its path passes through a link";
        }
    }
    return nullptr;
}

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
        if (pszWhy == nullptr && strName.size() > OEM_PREFIX.size()) {
            std::string_view svRel = std::string_view(strName).substr(OEM_PREFIX.size());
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
