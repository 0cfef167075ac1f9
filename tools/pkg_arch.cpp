// SPDX-License-Identifier: Apache-2.0
#include "pkg_arch.h"

#include "pkg_cli.h"
#include "pkg_roles.h"

#include <cstring>
#include <elf.h>

namespace {

// Turns the --arch text into a row of the machine table and tests the head of a package's updater
// against that row. The row picked by PKG_ParseArch goes to PKG_CheckInstallable, which hands the
// updater's first bytes to PKG_CheckExecutable and turns the returned reason into a finding. The
// table is also searched backwards, from ELF class and machine to a name, so that a refusal can
// say what the file was built for. The ARM row must stay first, because the default is copied from
// row 0.
constexpr PKG_ARCH_S ARCHES[] = {
    {"arm", {ELFCLASS32, ELFDATA2LSB, EM_ARM}},
    {"x86-64", {ELFCLASS64, ELFDATA2LSB, EM_X86_64}},
};

const char *MachineName(unsigned char ucClass, unsigned short usMachine)
{
    for (const PKG_ARCH_S &stArch : ARCHES) {
        if (stArch.stElf.ucClass == ucClass && stArch.stElf.usMachine == usMachine) {
            return stArch.pszName;
        }
    }
    return nullptr;
}

}  // namespace

const PKG_ARCH_S PKG_ARCH_DEFAULT = ARCHES[0];

int PKG_ParseArch(const char *pszCommand, const char *pszArch, const PKG_ARCH_S **ppstArch)
{
    if (pszArch == nullptr) {
        *ppstArch = &PKG_ARCH_DEFAULT;
        return 0;
    }
    for (const PKG_ARCH_S &stArch : ARCHES) {
        if (strcmp(stArch.pszName, pszArch) == 0) {
            *ppstArch = &stArch;
            return 0;
        }
    }
    return PKG_Fail("%s: --arch %s: expected arm or x86-64", pszCommand, PKG_Printable(pszArch).c_str());
}

std::string PKG_CheckExecutable(const unsigned char *pucHead, size_t ulLen, const PKG_ARCH_S &stArch)
{
    // The device's own rule decides; the rest only says why it refuses.
    if (UPDATE_ElfIsExecutableFor(pucHead, ulLen, stArch.stElf)) {
        return std::string();
    }
    // Type and machine are the two 16-bit fields right after the 16 identification bytes, so 20
    // bytes must be there before they are read below.
    if (ulLen < EI_NIDENT + 4 || memcmp(pucHead, ELFMAG, SELFMAG) != 0) {
        return "not an ELF executable";
    }
    unsigned char ucClass = pucHead[EI_CLASS];
    unsigned short usType = static_cast<unsigned short>(pucHead[EI_NIDENT] | pucHead[EI_NIDENT + 1] << 8);
    // The low byte comes first: bytes 0x28 0x00 give 0x0028, which is 40, EM_ARM. That holds for
    // little-endian files only, so the next line looks up no name for others.
    unsigned short usMachine = static_cast<unsigned short>(pucHead[EI_NIDENT + 2] | pucHead[EI_NIDENT + 3] << 8);
    const char *pszName = pucHead[EI_DATA] == ELFDATA2LSB ? MachineName(ucClass, usMachine) : nullptr;
    // The wanted machine's own name, or a type other than these two, falls through to the general
    // text; an x86-64 object file is thus not called an executable.
    if (pszName != nullptr && strcmp(pszName, stArch.pszName) != 0 && (usType == ET_EXEC || usType == ET_DYN)) {
        return PKG_Format("an executable for %s, not for %s", pszName, stArch.pszName);
    }
    return PKG_Format("an ELF file that is not an executable for %s", stArch.pszName);
}

void PKG_CheckInstallable(const BOARD_PROFILE_S *pstProfile, unsigned int ulBoard, const PKG_ARCH_S &stArch,
                          const std::vector<unsigned int> &usedIndexes, const unsigned char *pucUpdater,
                          size_t ulUpdaterLen, std::vector<PKG_FINDING_S> *pvecFindings)
{
    for (unsigned int ulIndex : usedIndexes) {
        if (PKG_RolesOf(pstProfile, ulIndex).empty()) {
            pvecFindings->push_back({true, PKG_Format("entry %u has no role on board %u: no device reads it "
                                                      "(update-pkg roles --board %u lists the roles)",
                                                      ulIndex, ulBoard, ulBoard)});
        }
    }
    // A package without its own updater gives no finding here.
    if (pucUpdater != nullptr) {
        std::string strWhy = PKG_CheckExecutable(pucUpdater, ulUpdaterLen, stArch);
        if (!strWhy.empty()) {
            pvecFindings->push_back({true, PKG_Format("the package's updater (entry %u) is %s: devices cannot "
                                                      "start it (--arch names the machine)",
                                                      PKG_UpdaterIndex(pstProfile), strWhy.c_str())});
        }
    }
}
