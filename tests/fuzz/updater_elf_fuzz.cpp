// SPDX-License-Identifier: Apache-2.0
// The ELF check of the updater a package carries. The input is the start of the file (as
// much as the check is given); it is asked for this machine and for the other machines
// the package tool knows, and an accepted head must be an ELF executable of exactly
// the identity asked for.
#include "fuzz_support.h"

#include "package/updater_elf.h"

#include <elf.h>

namespace {

bool Accepted(const uint8_t *pucData, size_t ulSize, const ELF_IDENTITY_S &stWant)
{
    // The check reads its head from a buffer of exactly the input's size, so that reading
    // past it is a fault ASan sees.
    std::vector<unsigned char> vecHead(pucData, pucData + ulSize);
    const bool bAccepted = UPDATE_ElfIsExecutableFor(vecHead.data(), vecHead.size(), stWant);
    if (!bAccepted) {
        return false;
    }
    const size_t ulHead = stWant.ucClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    auto fnHalf = [&](size_t ulAt) {
        return stWant.ucData == ELFDATA2LSB ? static_cast<uint16_t>(pucData[ulAt] | (pucData[ulAt + 1] << 8))
                                            : static_cast<uint16_t>((pucData[ulAt] << 8) | pucData[ulAt + 1]);
    };
    if (ulSize < ulHead || memcmp(pucData, ELFMAG, SELFMAG) != 0 || pucData[EI_CLASS] != stWant.ucClass ||
        pucData[EI_DATA] != stWant.ucData || (fnHalf(EI_NIDENT) != ET_EXEC && fnHalf(EI_NIDENT) != ET_DYN) ||
        fnHalf(EI_NIDENT + 2) != stWant.usMachine) {
        abort();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    const ELF_IDENTITY_S astWant[] = {
        UPDATE_ElfHostIdentity(),
        {ELFCLASS32, ELFDATA2LSB, EM_ARM},
        {ELFCLASS64, ELFDATA2LSB, EM_X86_64},
        {ELFCLASS32, ELFDATA2MSB, EM_MIPS},
    };
    bool abAccepted[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        abAccepted[i] = Accepted(pucData, ulSize, astWant[i]);
    }
    // One head names one machine: no two of the other machines accept it.
    if (abAccepted[1] + abAccepted[2] + abAccepted[3] > 1) {
        abort();
    }
    return 0;
}
