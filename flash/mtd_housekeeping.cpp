// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd_housekeeping.h"

#include "base/machine.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "base/update_request.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/vfs.h>

namespace {

// Answers questions about the flash from the kernel command line, the kernel's mount and MTD
// tables and statfs, and runs one chore through the shell. The three root probes share
// HOUSE_CmdlineHas. The relocation question passes from UPDATE_NeedRelocatePackage through
// UPDATE_IsFileInRam to the statfs helpers, and UPDATE_KillJffs2Gc takes its range from
// UPDATE_CountMtd. Mind the two conventions for yes: the root and mount probes return 0, while the
// RAM and relocation questions return 1.
constexpr char UBI_RUNTIME_MOUNT[] = "ubi1_0 /var/runtime";
constexpr uint32_t FS_TMPFS_MAGIC = 0x01021994;
// The top bit is set, so a signed 32-bit f_type holds this number as a negative value. It compares
// equal only because UPDATE_FileSystemType casts to uint32_t first.
constexpr uint32_t FS_RAMFS_MAGIC = 0x858458f6;
constexpr size_t CMDLINE_CHARS = 255;  // what the probes look at of the kernel command line

// 0 when the first 255 characters of the kernel command line hold pszWord.
int HOUSE_CmdlineHas(const char *pszWord)
{
    std::string strLine;
    if (!FUNC_ReadFirstLine((std::string("cat ") + DEVICE_CMDLINE_FILE).c_str(), CMDLINE_CHARS, &strLine)) {
        return -1;
    }
    // A plain substring search: the word counts wherever it stands, also inside a longer parameter
    // such as "rootfstype=squashfs".
    return strLine.find(pszWord) != std::string::npos ? 0 : -1;
}

}  // namespace

int UPDATE_IsYaffs2Root(void) { return HOUSE_CmdlineHas("yaffs2"); }
int UPDATE_IsJffs2Root(void) { return HOUSE_CmdlineHas("jffs2"); }
int UPDATE_IsSquashfsRoot(void) { return HOUSE_CmdlineHas("squashfs"); }

int UPDATE_IsUbiRuntimeMounted(void)
{
    UniqueFile pstFile(MACHINE_OpenBoardFile(DEVICE_MOUNTS_FILE));
    if (!pstFile) {
        UPDATE_Log("fopen /proc/mounts is error \r\n");
        return -1;
    }
    // Pieces of at most 49 characters, each searched by itself.
    char szPiece[50];
    while (fgets(szPiece, sizeof(szPiece), pstFile.get()) != nullptr) {
        if (strstr(szPiece, UBI_RUNTIME_MOUNT) != nullptr) {
            return 0;
        }
    }
    return -1;
}

int UPDATE_FileSystemType(const char *pszPath, uint32_t *pulType)
{
    struct statfs stFs;
    if (pszPath == nullptr || statfs(pszPath, &stFs) != 0) {
        return -1;
    }
    // f_type is a signed word on 32-bit systems; the magic numbers are 32-bit.
    *pulType = static_cast<uint32_t>(stFs.f_type);
    return 0;
}

bool UPDATE_IsRamFileSystem(uint32_t ulType)
{
    return ulType == FS_TMPFS_MAGIC || ulType == FS_RAMFS_MAGIC;
}

int UPDATE_IsFileInRam(const char *pszPath)
{
    uint32_t ulType = 0;
    if (UPDATE_FileSystemType(pszPath, &ulType) != 0) {
        UPDATE_Log("update check fs of file %s error %s.\n", pszPath != nullptr ? pszPath : "",
                   strerror(errno));
        // A path that cannot be examined counts as not in RAM, which makes
        // UPDATE_NeedRelocatePackage ask for a relocation.
        return 0;
    }
    if (UPDATE_IsRamFileSystem(ulType)) {
        return 1;
    }
    UPDATE_Log("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath,
               static_cast<unsigned long>(ulType), static_cast<unsigned long>(FS_TMPFS_MAGIC),
               static_cast<unsigned long>(FS_RAMFS_MAGIC));
    return 0;
}

int UPDATE_NeedRelocatePackage(const char *pszPath)
{
    // The temporary package path is settled by its name alone, without asking statfs. A null path
    // skips this comparison and ends up as 1 below.
    if (pszPath != nullptr && strcmp(pszPath, UPDATE_TMP_PACKAGE) == 0) {
        return 0;
    }
    return UPDATE_IsFileInRam(pszPath) != 1 ? 1 : 0;
}

int UPDATE_GetPackageDir(const char *pszPath, char *pszDir, size_t ulCapacity)
{
    if (ulCapacity <= 1 || pszPath == nullptr || pszDir == nullptr) {
        return -1;
    }
    // The directory is what the package's last component leaves: the updater handed it
    // builds DIR/Program.bin again, which must name the very file that was checked.
    const std::string_view svPath(pszPath);
    const size_t ulSlash = svPath.rfind('/');
    const size_t ulLen = ulSlash == std::string_view::npos ? 0 : ulSlash + 1;
    if (svPath.substr(ulLen) != UPDATE_PACKAGE_NAME) {
        UPDATE_Log("update invalid bin file %s (no %s).\n", pszPath, UPDATE_PACKAGE_NAME);
        return -1;
    }
    if (ulLen >= ulCapacity) {
        UPDATE_Log("update invalid bin file %s (unexpected size %u, max %u).\n", pszPath,
                   static_cast<unsigned int>(ulLen), static_cast<unsigned int>(ulCapacity - 1));
        return -1;
    }
    if (ulLen == 0) {
        UPDATE_CopyText(pszDir, ulCapacity, ".");
    } else {
        UPDATE_CopyText(pszDir, ulCapacity, std::string_view(pszPath, ulLen));
    }
    return 0;
}

int UPDATE_CountMtd(void)
{
    UniqueFile pstFile(MACHINE_OpenBoardFile(DEVICE_MTD_FILE));
    if (!pstFile) {
        UPDATE_Log("Failed to open %s\n", strerror(errno));
        return 0;
    }
    int lCount = 0;
    bool bLineStart = true;
    char szPiece[512];
    while (fgets(szPiece, sizeof(szPiece), pstFile.get()) != nullptr) {
        // The heading line of /proc/mtd starts with "dev:", so it is not counted.
        if (bLineStart && strncmp(szPiece, "mtd", 3) == 0) {
            lCount++;
        }
        // A line longer than one piece goes on in the next one.
        size_t ulLen = strlen(szPiece);
        bLineStart = ulLen > 0 && szPiece[ulLen - 1] == '\n';
    }
    return lCount;
}

int UPDATE_KillJffs2Gc(void)
{
    int lRet = 0;
    const int lCount = UPDATE_CountMtd();
    // Device numbers are taken to run from 0 without gaps: a count of 3 gives mtd0, mtd1 and mtd2.
    // A failed command does not stop the loop.
    for (int i = 0; i < lCount; i++) {
        char szCmd[FUNC_CMD_SIZE];
        snprintf(szCmd, sizeof(szCmd), "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_Log("kill cmd %s\n", szCmd);
        lRet = FUNC_System(szCmd);
    }
    return lRet;
}
