// SPDX-License-Identifier: Apache-2.0
#include "package/oem_archive.h"

#include "base/raii.h"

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
static_assert(UPDATE_OEM_ENTRY_MAX == 16u << 20, "the bound the message names");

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

}  // namespace

int UPDATE_ReadZipEntries(const char *pszArchive, std::vector<OEM_ZIP_ENTRY_S> *pvecEntries)
{
    pvecEntries->clear();
    UniqueFd fd(open(pszArchive, O_RDONLY | O_CLOEXEC));
    struct stat stFile;
    if (!fd.valid() || fstat(fd.get(), &stFile) != 0) {
        return -1;
    }
    return UPDATE_ReadZipEntriesAt(fd.get(), 0, static_cast<uint64_t>(stFile.st_size), pvecEntries);
}

int UPDATE_ReadZipEntriesAt(int fd, uint64_t ullStart, uint64_t ullSize, std::vector<OEM_ZIP_ENTRY_S> *pvecEntries)
{
    pvecEntries->clear();
    if (ullSize < ZIP_END_SIZE) {
        return -1;
    }
    const size_t ulTail = ullSize < ZIP_END_SEARCH ? static_cast<size_t>(ullSize) : ZIP_END_SEARCH;
    std::string strTail(ulTail, '\0');
    unsigned char *pucTail = reinterpret_cast<unsigned char *>(&strTail[0]);
    if (!ReadAt(fd, static_cast<off_t>(ullStart + ullSize - ulTail), pucTail, ulTail)) {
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
    if (!ReadAt(fd, static_cast<off_t>(ullStart + ulDirOffset), reinterpret_cast<unsigned char *>(&strDir[0]),
                ulDirSize)) {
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
    if (svName.size() <= UPDATE_OEM_PREFIX.size() || svName.substr(0, UPDATE_OEM_PREFIX.size()) != UPDATE_OEM_PREFIX) {
        return svName == UPDATE_OEM_PREFIX ? nullptr : "outside oem/";
    }
    if (svName.size() > OEM_NAME_MAX) {
        return "name too long";
    }
    std::string_view svRel = svName.substr(UPDATE_OEM_PREFIX.size());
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
        return UPDATE_OEM_TOO_LARGE;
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
