// SPDX-License-Identifier: Apache-2.0
#include "pkg_arch.h"

#include "pkg_cli.h"
#include "pkg_roles.h"

#include "base/block_io.h"

#include <cerrno>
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

std::string PKG_CheckExecutable(const PKG_UPDATER_FILE_S &stFile, const PKG_ARCH_S &stArch)
{
    // The device's own rule decides; the rest only says why it refuses.
    switch (UPDATE_ElfCheckProgram(stFile.fd, stFile.ullOffset, stFile.ullLen, stArch.stElf)) {
    case ELF_VERDICT_E::OK:
        return std::string();
    case ELF_VERDICT_E::HEADER_SIZE:
        return PKG_Format("an executable for %s whose program header size is not that of its class", stArch.pszName);
    case ELF_VERDICT_E::TABLE_OUTSIDE:
        return PKG_Format("an executable for %s whose program header table is empty, too large or past its end",
                          stArch.pszName);
    case ELF_VERDICT_E::NO_LOAD:
        return PKG_Format("an executable for %s with nothing to load (no PT_LOAD program header)", stArch.pszName);
    case ELF_VERDICT_E::SEGMENT_OUTSIDE:
        return PKG_Format("an executable for %s with a segment past its end (cut short?)", stArch.pszName);
    case ELF_VERDICT_E::UNREADABLE:
        return PKG_Format("unreadable (%s)", strerror(errno));
    case ELF_VERDICT_E::NOT_EXECUTABLE:
        break;
    }
    unsigned char aucHead[EI_NIDENT + 4] = {};
    bool bError = false;
    const size_t ulWant = stFile.ullLen < sizeof(aucHead) ? static_cast<size_t>(stFile.ullLen) : sizeof(aucHead);
    const size_t ulLen = UPDATE_PreadUntil(stFile.fd, aucHead, ulWant, static_cast<off_t>(stFile.ullOffset), &bError);
    if (ulLen < sizeof(aucHead) || memcmp(aucHead, ELFMAG, SELFMAG) != 0) {
        return "not an ELF executable";
    }
    unsigned char ucClass = aucHead[EI_CLASS];
    unsigned short usType = static_cast<unsigned short>(aucHead[EI_NIDENT] | aucHead[EI_NIDENT + 1] << 8);
    unsigned short usMachine = static_cast<unsigned short>(aucHead[EI_NIDENT + 2] | aucHead[EI_NIDENT + 3] << 8);
    const char *pszName = aucHead[EI_DATA] == ELFDATA2LSB ? MachineName(ucClass, usMachine) : nullptr;
    if (pszName != nullptr && strcmp(pszName, stArch.pszName) != 0 && (usType == ET_EXEC || usType == ET_DYN)) {
        return PKG_Format("an executable for %s, not for %s", pszName, stArch.pszName);
    }
    return PKG_Format("an ELF file that is not an executable for %s", stArch.pszName);
}

void PKG_CheckInstallable(const BOARD_PROFILE_S *pstProfile, unsigned int ulBoard, const PKG_ARCH_S &stArch,
                          const std::vector<unsigned int> &usedIndexes, const PKG_UPDATER_FILE_S *pstUpdater,
                          std::vector<PKG_FINDING_S> *pvecFindings)
{
    for (unsigned int ulIndex : usedIndexes) {
        if (PKG_RolesOf(pstProfile, ulIndex).empty()) {
            pvecFindings->push_back({true, PKG_Format("entry %u has no role on board %u: no device reads it "
                                                      "(update-pkg roles --board %u lists the roles)",
                                                      ulIndex, ulBoard, ulBoard)});
        }
    }
    if (pstUpdater != nullptr) {
        std::string strWhy = PKG_CheckExecutable(*pstUpdater, stArch);
        if (!strWhy.empty()) {
            pvecFindings->push_back({true, PKG_Format("the package's updater (entry %u) is %s: devices cannot "
                                                      "start it (--arch names the machine)",
                                                      PKG_UpdaterIndex(pstProfile), strWhy.c_str())});
        }
    }
}
