// SPDX-License-Identifier: Apache-2.0
#include "pkg_roles.h"

#include "base/text_util.h"
#include "flash/image_kind.h"

#include "pkg_cli.h"
#include "pkg_commands.h"
#include "update_config.h"

#include <array>
#include <cstring>

namespace {

// The slots whose entry the updater writes, in slot order, with the role the image
// kind of the slot gives it (flash/image_kind.h).
struct SLOT_ROLE_S {
    uint32_t ulSlot;
    uint32_t ulPart;  // the slot's partition-table entry
    PKG_ROLE_S stRole;
};

// Counts the kinds that have a role name at compile time, because the array WrittenSlots returns
// needs its size as a constant. Both functions test pszRoleName in the same way; if only one
// condition is changed, the array is left with blank elements or is indexed past its end.
constexpr size_t WrittenCount()
{
    size_t ulCount = 0;
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        ulCount += stKind.pszRoleName != nullptr ? 1 : 0;
    }
    return ulCount;
}

constexpr std::array<SLOT_ROLE_S, WrittenCount()> WrittenSlots()
{
    std::array<SLOT_ROLE_S, WrittenCount()> astSlots = {};
    size_t ulCount = 0;
    for (uint32_t ulSlot = 0; ulSlot < IMAGE_SLOT_NUM; ++ulSlot) {
        for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
            if (stKind.ulSlot == ulSlot && stKind.pszRoleName != nullptr) {
                astSlots[ulCount++] = {ulSlot, stKind.ulPart, {stKind.pszRoleName}};
            }
        }
    }
    return astSlots;
}

// PKG_BoardRoles hands out pointers into this array; its static lifetime keeps them valid after
// the returned vectors are gone.
constexpr std::array<SLOT_ROLE_S, WrittenCount()> WRITTEN_SLOTS = WrittenSlots();

}  // namespace

const PKG_ROLE_S PKG_ROLE_UPDATER = {"updater"};
const PKG_ROLE_S PKG_ROLE_CUSTOM = {"custom"};

unsigned int PKG_UpdaterIndex(const BOARD_PROFILE_S *pstProfile)
{
    return UPDATE_UpdaterEntryIndex(pstProfile);
}

std::vector<PKG_ENTRY_ROLE_S> PKG_BoardRoles(const BOARD_PROFILE_S *pstProfile)
{
    std::vector<PKG_ENTRY_ROLE_S> roles;
    for (const SLOT_ROLE_S &stSlot : WRITTEN_SLOTS) {
        const IMAGE_DEV_S &stDev = pstProfile->astImageDev[stSlot.ulSlot];
        if (stDev.pszDevPath != nullptr) {
            const PARTITION_INFO_S *pstPart =
                UPDATE_PartitionSize(pstProfile, stSlot.ulPart) != 0 ? &pstProfile->pstPartition[stSlot.ulPart] : nullptr;
            roles.push_back({stDev.ulFileIndex, &stSlot.stRole, pstPart});
        }
    }
    roles.push_back({UPDATE_UpdaterEntryIndex(pstProfile), &PKG_ROLE_UPDATER, nullptr});
    roles.push_back({UPDATE_CustomEntryIndex(pstProfile), &PKG_ROLE_CUSTOM, nullptr});
    return roles;
}

// One index can carry several roles or none; without a role the vector is empty.
std::vector<const PKG_ROLE_S *> PKG_RolesOf(const BOARD_PROFILE_S *pstProfile, unsigned int ulIndex)
{
    std::vector<const PKG_ROLE_S *> out;
    for (const PKG_ENTRY_ROLE_S &stRole : PKG_BoardRoles(pstProfile)) {
        if (stRole.ulIndex == ulIndex) {
            out.push_back(stRole.pstRole);
        }
    }
    return out;
}

const PARTITION_INFO_S *PKG_PartitionOf(const BOARD_PROFILE_S *pstProfile, unsigned int ulIndex)
{
    for (const PKG_ENTRY_ROLE_S &stRole : PKG_BoardRoles(pstProfile)) {
        if (stRole.ulIndex == ulIndex && stRole.pstPart != nullptr) {
            return stRole.pstPart;
        }
    }
    return nullptr;
}

// Writes *pulIndex only on an exact match of the short name.
bool PKG_RoleIndex(const BOARD_PROFILE_S *pstProfile, const std::string &strName, unsigned int *pulIndex)
{
    for (const PKG_ENTRY_ROLE_S &stRole : PKG_BoardRoles(pstProfile)) {
        if (strName == stRole.pstRole->pszName) {
            *pulIndex = stRole.ulIndex;
            return true;
        }
    }
    return false;
}

std::string PKG_RoleNames(const BOARD_PROFILE_S *pstProfile)
{
    std::string str;
    for (const PKG_ENTRY_ROLE_S &stRole : PKG_BoardRoles(pstProfile)) {
        str += (str.empty() ? "" : ", ") + std::string(stRole.pstRole->pszName);
    }
    return str;
}

int PKG_ParseBoard(const char *pszCommand, const char *pszBoard, unsigned int *pulBoard,
                   const BOARD_PROFILE_S **ppstProfile)
{
    unsigned int ulBoard = UPDATE_BOARD_ID;
    // Without --board the parse is skipped and UPDATE_BOARD_ID stays in effect. The outputs are
    // set only after the profile is found.
    if (pszBoard != nullptr && !PKG_ParseU32(pszBoard, &ulBoard)) {
        return PKG_Fail("%s: --board %s: not a board id", pszCommand, PKG_Printable(pszBoard).c_str());
    }
    const BOARD_PROFILE_DIR_S *pstDir = UPDATE_GetBoardProfile(ulBoard);
    if (pstDir == nullptr) {
        return PKG_Fail("%s: --board %u: no board profile of that id", pszCommand, ulBoard);
    }
    *pulBoard = ulBoard;
    *ppstProfile = pstDir->pstProfile;
    return 0;
}

int PKG_CmdRoles(int argc, char **argv)
{
    const char *pszBoard = nullptr;
    const PKG_OPTION_S astOptions[] = {
        {"--board", PKG_OPTION_S::VALUE, &pszBoard, nullptr, nullptr},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("roles", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 0);
    unsigned int ulBoard = 0;
    const BOARD_PROFILE_S *pstProfile = nullptr;
    if (lRet == 0) {
        lRet = PKG_ParseBoard("roles", pszBoard, &ulBoard, &pstProfile);
    }
    if (lRet != 0) {
        return lRet;
    }
    FILE *pst = PKG_Out();
    // Index and role come first (the bash completion reads the second column).
    fprintf(pst, "board %u\n  %5s  %-16s  %-16s  %10s  %10s\n", ulBoard, "index", "role", "partition", "start", "size");
    for (const PKG_ENTRY_ROLE_S &stRole : PKG_BoardRoles(pstProfile)) {
        if (stRole.pstPart == nullptr) {
            fprintf(pst, "  %5u  %-16s  %-16s  %10s  %10s\n", stRole.ulIndex, stRole.pstRole->pszName, "-", "-", "-");
            continue;
        }
        const PARTITION_INFO_S &stPart = *stRole.pstPart;
        fprintf(pst, "  %5u  %-16s  %-16s  0x%08x  %10u\n", stRole.ulIndex, stRole.pstRole->pszName,
                std::string(UPDATE_FieldText(stPart.szName, sizeof(stPart.szName))).c_str(), stPart.ulOffset,
                stPart.ulSize);
    }
    return 0;
}
