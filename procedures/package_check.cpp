// SPDX-License-Identifier: Apache-2.0
#include "procedures/package_check.h"

#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "flash/board_profile.h"
#include "flash/partition_bounds.h"
#include "package/updater_elf.h"
#include "procedures/install_package.h"
#include "procedures/load_slave.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Master images, slave images, the updater and the customization archive.
constexpr size_t USED_MAX = 16;

// ulIndex serves the log lines and also tells when two used items are one and the same table
// entry.
struct USED_ENTRY_S {
    uint32_t ulIndex;
    const SUB_IMAGE_S *pstEntry;
    const PARTITION_INFO_S *pstPart;  // the partition it is written to; null for data only
};

// Filled in a fixed order: master images, slave images, customization archive, then the updater.
// The first ulCount elements are valid.
struct USED_SET_S {
    USED_ENTRY_S astUsed[USED_MAX];
    size_t ulCount;
};

// An absent entry adds nothing, so the later checks can dereference pstEntry without a null test.
void AddUsed(USED_SET_S *pstSet, const SUB_IMAGE_S *pstTable, uint32_t ulNum, uint32_t ulIndex,
             const PARTITION_INFO_S *pstPart)
{
    const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable, ulNum, ulIndex);
    if (pstEntry != nullptr && pstSet->ulCount < USED_MAX) {
        pstSet->astUsed[pstSet->ulCount++] = {ulIndex, pstEntry, pstPart};
    }
}

// Follows each write from its slot to the board's device row, and from there to the index of the
// package entry that feeds it.
void AddWrites(USED_SET_S *pstSet, const SUB_IMAGE_S *pstTable, uint32_t ulNum, const UPDATE_IMAGE_WRITE_S *pastWrites,
               size_t ulWrites)
{
    // Static because the set keeps pointers to it after this function returns. It is used instead
    // of null, since null marks data that goes to no partition and would skip the partition check.
    static const PARTITION_INFO_S stNoPartition = {};
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    for (size_t i = 0; i < ulWrites; ++i) {
        const IMAGE_DEV_S &stDev = pstProfile->astImageDev[pastWrites[i].ulSlot];
        if (stDev.pszDevPath == nullptr) {
            continue;  // the board has no such image: nothing is written
        }
        const PARTITION_INFO_S *pstPart =
            pstProfile->pstPartition != nullptr ? &pstProfile->pstPartition[pastWrites[i].ulPart] : &stNoPartition;
        AddUsed(pstSet, pstTable, ulNum, stDev.ulFileIndex, pstPart);
    }
}

int Refuse(void)
{
    UPDATE_Log("update check package table failed.\n");
    return UPDATE_ERR_PACKAGE_TABLE;
}

// Widened to 64 bits before the addition: offset 0xFFFFF000 with length 0x2000 ends at
// 0x100001000, where a 32-bit sum would wrap to 0x1000 and look as if it were inside the file.
uint64_t EndOf(const SUB_IMAGE_S &stEntry)
{
    return static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength;
}

bool UpdaterRunsHere(const char *pszPkgPath, const SUB_IMAGE_S &stEntry)
{
    UniqueFd fd(open(pszPkgPath, O_RDONLY));
    return fd.valid() && UPDATE_ElfCheckProgram(fd.get(), stEntry.FileOffset, stEntry.FileLength,
                                                UPDATE_ElfHostIdentity()) == ELF_VERDICT_E::OK;
}

}  // namespace

int UPDATE_CheckPackageTable(const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct, uint32_t ulFileNum,
                             uint32_t ulType, const VERSION_STATE_S *pstVersion)
{
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    const uint32_t ulWrites = ulType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    const uint32_t ulUpdater = UPDATE_UpdaterEntryIndex(pstProfile);
    const bool bHandOver =
        (ulType & UPDATE_TYPE_UPDATE) != 0 && UPDATE_GetSubImage(pstFileStruct, ulFileNum, ulUpdater) != nullptr;

    USED_SET_S stSet = {};
    UPDATE_IMAGE_WRITE_S astWrites[USED_MAX];
    AddWrites(&stSet, pstFileStruct, ulFileNum, astWrites,
              std::min(UPDATE_RunImageWrites(ulWrites, pstVersion, astWrites, USED_MAX), USED_MAX));
    AddWrites(&stSet, pstFileStruct, ulFileNum, astWrites,
              std::min(UPDATE_SlaveImageWrites(ulWrites, astWrites, USED_MAX), USED_MAX));
    if (UPDATE_RunLoadsCustom(ulWrites)) {
        AddUsed(&stSet, pstFileStruct, ulFileNum, UPDATE_CustomEntryIndex(pstProfile), nullptr);
    }
    const size_t ulUpdaterAt = stSet.ulCount;
    if (bHandOver) {
        AddUsed(&stSet, pstFileStruct, ulFileNum, UPDATE_UpdaterEntryIndex(pstProfile), nullptr);
    }

    struct stat stFile = {};
    if (stat(pszPkgPath, &stFile) != 0) {
        UPDATE_Log("package %s cannot be examined.\n", pszPkgPath);
        return Refuse();
    }
    const uint64_t ullFileSize = static_cast<uint64_t>(stFile.st_size);

    for (size_t i = 0; i < stSet.ulCount; ++i) {
        const USED_ENTRY_S &stUsed = stSet.astUsed[i];
        const SUB_IMAGE_S &stEntry = *stUsed.pstEntry;
        const unsigned int ulIndex = stUsed.ulIndex;
        const std::string strName = UPDATE_EntryName(stEntry);
        if (stEntry.FileOffset < IMAGE_HEAD_SIZE) {
            UPDATE_Log("package entry %u (%s) starts at %u, inside the %u-byte head.\n", ulIndex, strName.c_str(),
                       stEntry.FileOffset, static_cast<unsigned int>(IMAGE_HEAD_SIZE));
            return Refuse();
        }
        if (EndOf(stEntry) > ullFileSize) {
            UPDATE_Log("package entry %u (%s) ends at %llu, past the end of the file (%llu bytes).\n", ulIndex,
                       strName.c_str(), static_cast<unsigned long long>(EndOf(stEntry)),
                       static_cast<unsigned long long>(ullFileSize));
            return Refuse();
        }
        for (size_t j = 0; j < i; ++j) {
            const USED_ENTRY_S &stOther = stSet.astUsed[j];
            if (stOther.ulIndex != ulIndex && stEntry.FileOffset < EndOf(*stOther.pstEntry) &&
                stOther.pstEntry->FileOffset < EndOf(stEntry)) {
                UPDATE_Log("package entry %u (%s) overlaps entry %u (%s).\n", ulIndex, strName.c_str(),
                           static_cast<unsigned int>(stOther.ulIndex), UPDATE_EntryName(*stOther.pstEntry).c_str());
                return Refuse();
            }
        }
        if (stUsed.pstPart != nullptr) {
            const PARTITION_INFO_S &stPart = *stUsed.pstPart;
            const uint64_t ullStart = FLASH_PackageWriteStart(stPart, pstProfile->ulFlashType, stEntry.FlashOffset);
            if (!FLASH_WriteFitsPartition(stPart, ullStart, stEntry.FileLength)) {
                UPDATE_Log("package entry %u (%s): %u bytes at flash offset 0x%llx do not fit partition %s "
                           "(0x%x, 0x%x bytes).\n",
                           ulIndex, strName.c_str(), stEntry.FileLength, static_cast<unsigned long long>(ullStart),
                           std::string(UPDATE_FieldText(stPart.szName, sizeof(stPart.szName))).c_str(),
                           stPart.ulOffset, stPart.ulSize);
                return Refuse();
            }
        }
    }
    if (bHandOver && stSet.ulCount > ulUpdaterAt) {
        const USED_ENTRY_S &stUpdater = stSet.astUsed[ulUpdaterAt];
        if (!UpdaterRunsHere(pszPkgPath, *stUpdater.pstEntry)) {
            UPDATE_Log("package entry %u (%s), the package's updater, is not a program for this machine.\n",
                       static_cast<unsigned int>(stUpdater.ulIndex), UPDATE_EntryName(*stUpdater.pstEntry).c_str());
            return Refuse();
        }
    }
    return 0;
}
