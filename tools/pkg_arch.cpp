#include "pkg_arch.h"

#include "pkg_cli.h"
#include "pkg_roles.h"

#include <cstring>
#include <elf.h>

namespace {

constexpr PKG_ARCH_S ARCHES[] = {
    {"arm", ELFCLASS32, ELFDATA2LSB, EM_ARM},
    {"x86-64", ELFCLASS64, ELFDATA2LSB, EM_X86_64},
};

const char *MachineName(unsigned char ucClass, unsigned short usMachine)
{
    for (const PKG_ARCH_S &stArch : ARCHES) {
        if (stArch.ucClass == ucClass && stArch.usMachine == usMachine) {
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
    if (ulLen < EI_NIDENT || memcmp(pucHead, ELFMAG, SELFMAG) != 0) {
        return "not an ELF executable";
    }
    unsigned char ucClass = pucHead[EI_CLASS];
    unsigned char ucData = pucHead[EI_DATA];
    // e_type and e_machine follow e_ident in both classes.
    if (ulLen < EI_NIDENT + 4 || ucData != ELFDATA2LSB || (ucClass != ELFCLASS32 && ucClass != ELFCLASS64)) {
        return "an ELF file of another byte order or class than any board's";
    }
    unsigned short usType = static_cast<unsigned short>(pucHead[EI_NIDENT] | pucHead[EI_NIDENT + 1] << 8);
    unsigned short usMachine = static_cast<unsigned short>(pucHead[EI_NIDENT + 2] | pucHead[EI_NIDENT + 3] << 8);
    if (usType != ET_EXEC && usType != ET_DYN) {
        return "an ELF file that is not an executable";
    }
    if (ucClass != stArch.ucClass || usMachine != stArch.usMachine) {
        const char *pszName = MachineName(ucClass, usMachine);
        return PKG_Format("an executable for %s%s, not for %s", pszName != nullptr ? pszName : "another machine",
                          pszName != nullptr ? "" : PKG_Format(" (ELF machine %u)", usMachine).c_str(),
                          stArch.pszName);
    }
    return std::string();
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
    if (pucUpdater != nullptr) {
        std::string strWhy = PKG_CheckExecutable(pucUpdater, ulUpdaterLen, stArch);
        if (!strWhy.empty()) {
            pvecFindings->push_back({true, PKG_Format("the package's updater (entry %u) is %s: devices cannot "
                                                      "start it (--arch names the machine)",
                                                      PKG_UpdaterIndex(pstProfile), strWhy.c_str())});
        }
    }
}
