// SPDX-License-Identifier: Apache-2.0
#include "plan/plan_check.h"

#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/partition_bounds.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Image steps, slave steps, the updater and the customization archive.
constexpr size_t USED_MAX = PLAN_STEP_MAX + 2;

struct USED_ENTRY_S {
    uint32_t ulIndex;
    const SUB_IMAGE_S *pstEntry;
    const PARTITION_INFO_S *pstPart;  // the partition it is written to; null for data only
};

struct USED_SET_S {
    USED_ENTRY_S astUsed[USED_MAX];
    size_t ulCount;

    void Add(uint32_t ulIndex, const SUB_IMAGE_S *pstEntry, const PARTITION_INFO_S *pstPart)
    {
        if (pstEntry != nullptr && ulCount < USED_MAX) {
            astUsed[ulCount++] = {ulIndex, pstEntry, pstPart};
        }
    }
};

uint64_t EndOf(const SUB_IMAGE_S &stEntry)
{
    return static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength;
}

std::string PartName(const PARTITION_INFO_S &stPart)
{
    return std::string(UPDATE_FieldText(stPart.szName, sizeof(stPart.szName)));
}

// *pstrWhy gets the refusal's line; UPDATE_ERR_PACKAGE_TABLE.
int Refuse(std::string *pstrWhy, std::string strLine)
{
    if (pstrWhy != nullptr) {
        *pstrWhy = std::move(strLine);
    }
    return UPDATE_ERR_PACKAGE_TABLE;
}

// The written image of an entry against its partition: inside it with its erase blocks,
// and on NOR starting on a block boundary (the copy tool erases whole blocks from the
// start, so an image off the boundary would not be the bytes that end up there).
int CheckWrite(const UPDATE_PLAN_S &stPlan, const USED_ENTRY_S &stUsed, std::string *pstrWhy)
{
    const PARTITION_INFO_S &stPart = *stUsed.pstPart;
    const SUB_IMAGE_S &stEntry = *stUsed.pstEntry;
    const unsigned int ulIndex = stUsed.ulIndex;
    const uint32_t ulFlashType = stPlan.pstProfile->ulFlashType;
    const uint64_t ullStart = FLASH_PackageWriteStart(stPart, ulFlashType, stEntry.FlashOffset);
    if (!FLASH_WriteFitsPartition(stPart, ullStart, stEntry.FileLength)) {
        return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s): %u bytes at flash offset 0x%llx do not fit "
                                                 "partition %s (0x%x, 0x%x bytes).\n",
                                                 ulIndex, UPDATE_EntryName(stEntry).c_str(), stEntry.FileLength,
                                                 static_cast<unsigned long long>(ullStart), PartName(stPart).c_str(),
                                                 stPart.ulOffset, stPart.ulSize));
    }
    if (ulFlashType == FLASH_TYPE_NOR && stPart.ulBlockSize != 0 && ullStart % stPart.ulBlockSize != 0) {
        return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s): flash offset 0x%llx is not on an erase-block "
                                                 "boundary of partition %s (0x%x-byte blocks).\n",
                                                 ulIndex, UPDATE_EntryName(stEntry).c_str(),
                                                 static_cast<unsigned long long>(ullStart), PartName(stPart).c_str(),
                                                 stPart.ulBlockSize));
    }
    return 0;
}

}  // namespace

int UPDATE_CheckPlan(const UPDATE_PLAN_S *pstPlan, const PLAN_FILE_S *pstFile, std::string *pstrWhy)
{
    // The images the steps write (the configuration step writes none), then the archive a
    // direct installation applies, then the updater a hand-over runs.
    USED_SET_S stSet = {};
    for (size_t i = 0; i < pstPlan->ulSteps; ++i) {
        const PLAN_STEP_S &stStep = pstPlan->astSteps[i];
        if (stStep.enStage != PLAN_STAGE_E::CONFIG && stStep.bRuns && stStep.stWrite.pszDev != nullptr) {
            stSet.Add(stStep.ulEntry, stStep.pstEntry, stStep.pstPart);
        }
    }
    if (pstPlan->bLoadsCustom) {
        stSet.Add(pstPlan->ulCustomEntry, pstPlan->pstCustom, nullptr);
    }
    const size_t ulUpdaterAt = stSet.ulCount;
    if (pstPlan->bHandOver) {
        stSet.Add(pstPlan->ulUpdaterEntry, pstPlan->pstUpdater, nullptr);
    }

    for (size_t i = 0; i < stSet.ulCount; ++i) {
        const USED_ENTRY_S &stUsed = stSet.astUsed[i];
        const SUB_IMAGE_S &stEntry = *stUsed.pstEntry;
        const unsigned int ulIndex = stUsed.ulIndex;
        if (stEntry.FileOffset < IMAGE_HEAD_SIZE) {
            return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s) starts at %u, inside the %u-byte head.\n",
                                                     ulIndex, UPDATE_EntryName(stEntry).c_str(), stEntry.FileOffset,
                                                     static_cast<unsigned int>(IMAGE_HEAD_SIZE)));
        }
        if (EndOf(stEntry) > pstFile->ullSize) {
            return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s) ends at %llu, past the end of the file "
                                                     "(%llu bytes).\n",
                                                     ulIndex, UPDATE_EntryName(stEntry).c_str(),
                                                     static_cast<unsigned long long>(EndOf(stEntry)),
                                                     static_cast<unsigned long long>(pstFile->ullSize)));
        }
        for (size_t j = 0; j < i; ++j) {
            const USED_ENTRY_S &stOther = stSet.astUsed[j];
            if (stOther.ulIndex != ulIndex && stEntry.FileOffset < EndOf(*stOther.pstEntry) &&
                stOther.pstEntry->FileOffset < EndOf(stEntry)) {
                return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s) overlaps entry %u (%s).\n", ulIndex,
                                                         UPDATE_EntryName(stEntry).c_str(),
                                                         static_cast<unsigned int>(stOther.ulIndex),
                                                         UPDATE_EntryName(*stOther.pstEntry).c_str()));
            }
        }
        if (stUsed.pstPart != nullptr) {
            const int lRet = CheckWrite(*pstPlan, stUsed, pstrWhy);
            if (lRet != 0) {
                return lRet;
            }
        }
    }
    if (pstPlan->bHandOver && stSet.ulCount > ulUpdaterAt) {
        const USED_ENTRY_S &stUpdater = stSet.astUsed[ulUpdaterAt];
        if (pstFile->fd < 0 ||
            UPDATE_ElfCheckProgram(pstFile->fd, stUpdater.pstEntry->FileOffset, stUpdater.pstEntry->FileLength,
                                   pstFile->stMachine) != ELF_VERDICT_E::OK) {
            return Refuse(pstrWhy, UPDATE_FormatText("package entry %u (%s), the package's updater, is not a program "
                                                     "for this machine.\n",
                                                     static_cast<unsigned int>(stUpdater.ulIndex),
                                                     UPDATE_EntryName(*stUpdater.pstEntry).c_str()));
        }
    }
    return 0;
}

int UPDATE_CheckPlanFile(const UPDATE_PLAN_S *pstPlan, const char *pszPkgPath)
{
    std::string strWhy;
    int lRet = UPDATE_ERR_PACKAGE_TABLE;
    struct stat stFile = {};
    if (stat(pszPkgPath, &stFile) != 0) {
        strWhy = std::string("package ") + pszPkgPath + " cannot be examined.\n";
    } else {
        UniqueFd fd(open(pszPkgPath, O_RDONLY));
        const PLAN_FILE_S stPlanFile = {static_cast<uint64_t>(stFile.st_size), fd.get(), UPDATE_ElfHostIdentity()};
        lRet = UPDATE_CheckPlan(pstPlan, &stPlanFile, &strWhy);
    }
    if (lRet != 0) {
        UPDATE_Log("%s", strWhy.c_str());
        UPDATE_Log("update check package table failed.\n");
    }
    return lRet;
}
