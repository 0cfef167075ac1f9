// SPDX-License-Identifier: Apache-2.0
#include "procedures/ram_libraries.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "flash/mtd_housekeeping.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t MAPS_LINE_SIZE = 4096;
constexpr unsigned int MAPS_PATH_FIELD = 5;  // address, perms, offset, device, inode, path
// Linux appends this to the path of a mapped file that has since been unlinked.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

// The path of a line of /proc/self/maps, or an empty view for a mapping without a file.
std::string_view MappedPath(std::string_view svLine)
{
    while (!svLine.empty() && (svLine.back() == '\n' || svLine.back() == '\r')) {
        svLine.remove_suffix(1);
    }
    // Drops one field and the run of blanks after it per pass. Only five are dropped, so a path
    // that itself contains blanks stays whole. When nothing but blanks is left, find_first_not_of
    // gives npos and std::min turns that into the remaining length, leaving an empty view.
    for (unsigned int i = 0; i < MAPS_PATH_FIELD; ++i) {
        size_t ulEnd = svLine.find(' ');
        if (ulEnd == std::string_view::npos) {
            return {};
        }
        svLine.remove_prefix(ulEnd);
        svLine.remove_prefix(std::min(svLine.find_first_not_of(' '), svLine.size()));
    }
    // The slash test rejects names such as [heap] and [stack]. A deleted file is rejected because
    // its path no longer leads to what is mapped.
    if (svLine.empty() || svLine.front() != '/' ||
        (svLine.size() >= DELETED_SUFFIX.size() &&
         svLine.substr(svLine.size() - DELETED_SUFFIX.size()) == DELETED_SUFFIX)) {
        return {};
    }
    return svLine;
}

// The regular files this process has mapped that do not lie on a RAM file system.
std::vector<std::string> FilesMappedFromStorage()
{
    std::vector<std::string> vecFiles;
    UniqueFile pstMaps(MACHINE_OpenBoardFile(DEVICE_SELF_MAPS));
    if (!pstMaps) {
        UPDATE_LogFile("cannot read %s: %s\n", DEVICE_SELF_MAPS, strerror(errno));
        return vecFiles;
    }
    std::set<std::string> setSeen;
    char szLine[MAPS_LINE_SIZE];
    while (fgets(szLine, sizeof(szLine), pstMaps.get()) != nullptr) {
        std::string strPath(MappedPath(szLine));
        // One library normally appears on several lines, one per mapped segment; the set lets it
        // through once.
        if (strPath.empty() || !setSeen.insert(strPath).second) {
            continue;
        }
        struct stat stFile = {};
        uint32_t ulFsType = 0;
        // A file whose status or file system cannot be determined is left out, as is one that
        // already lies in RAM.
        if (stat(strPath.c_str(), &stFile) != 0 || !S_ISREG(stFile.st_mode) ||
            UPDATE_FileSystemType(strPath.c_str(), &ulFsType) != 0 || UPDATE_IsRamFileSystem(ulFsType)) {
            continue;
        }
        vecFiles.push_back(strPath);
    }
    return vecFiles;
}

}  // namespace

// Locking covers the pages of this process, while the bound copies serve processes that open the
// same paths later. The two are independent, so a failed lock does not stop the copying.
int UPDATE_KeepLibrariesInRam(void)
{
    if (MACHINE_LockMemory() != 0) {
        UPDATE_LogFile("cannot lock the updater in memory: %s\n", strerror(errno));
    }

    std::vector<std::string> vecFiles = FilesMappedFromStorage();
    if (vecFiles.empty()) {
        return 0;
    }
    FUNC_System((std::string("mkdir -p ") + UPDATE_RAM_LIB_DIR).c_str());
    std::set<std::string> setNames;
    int lBound = 0;
    for (const std::string &strPath : vecFiles) {
        std::string strName = strPath.substr(strPath.rfind('/') + 1);
        // Two directories may hold files of the same name, and the copies share one directory. The
        // loop tries names until one is new: /lib/a.so becomes a.so, then /usr/lib/a.so becomes
        // a.so.1.
        for (unsigned int n = 1; !setNames.insert(strName).second; ++n) {
            strName = strPath.substr(strPath.rfind('/') + 1) + "." + std::to_string(n);
        }
        std::string strCopy = std::string(UPDATE_RAM_LIB_DIR) + "/" + strName;
        // The && makes the mount depend on a successful copy, so an incomplete copy is not bound
        // over the original. Both paths are quoted because they pass through a shell.
        std::string strCmd = "cp " + FUNC_ShellQuote(strPath) + " " + FUNC_ShellQuote(strCopy) + " >> " +
                             UPDATE_LOG_PATH + " 2>&1 && mount --bind " + FUNC_ShellQuote(strCopy) + " " +
                             FUNC_ShellQuote(strPath) + " >> " + UPDATE_LOG_PATH + " 2>&1";
        if (FUNC_System(strCmd.c_str()) == 0) {
            ++lBound;
            UPDATE_LogFile("%s kept in RAM as %s\n", strPath.c_str(), strCopy.c_str());
        } else {
            // A failure affects this file only: its original path stays in use and the loop goes
            // on, so the result can be smaller than the number of files found.
            UPDATE_LogFile("%s not copied to RAM: %s\n", strPath.c_str(), strCmd.c_str());
        }
    }
    return lBound;
}
