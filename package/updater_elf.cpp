// SPDX-License-Identifier: Apache-2.0
#include "package/updater_elf.h"

#include <cstring>
#include <elf.h>

namespace {

// Puts the two bytes together by hand, so the result depends neither on the host's byte order nor
// on the alignment of puc. Bytes 3E 00 with ELFDATA2LSB give 0x003E (62, EM_X86_64).
uint16_t ReadHalf(const unsigned char *puc, unsigned char ucData)
{
    return ucData == ELFDATA2LSB ? static_cast<uint16_t>(puc[0] | (puc[1] << 8))
                                 : static_cast<uint16_t>((puc[0] << 8) | puc[1]);
}

}  // namespace

ELF_IDENTITY_S UPDATE_ElfHostIdentity(void)
{
    ELF_IDENTITY_S stId = {};
    stId.ucClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    stId.ucData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
    stId.usMachine = EM_X86_64;
#elif defined(__i386__)
    stId.usMachine = EM_386;
#elif defined(__aarch64__)
    stId.usMachine = EM_AARCH64;
#elif defined(__arm__)
    stId.usMachine = EM_ARM;
#elif defined(__mips__)
    stId.usMachine = EM_MIPS;
#elif defined(__powerpc__)
    stId.usMachine = EM_PPC;
#elif defined(__riscv)
    stId.usMachine = EM_RISCV;
#else
#error "the ELF machine of this processor is not known here"
#endif
    return stId;
}

bool UPDATE_ElfIsExecutableFor(const unsigned char *pucHead, size_t ulLen, const ELF_IDENTITY_S &stWant)
{
    // e_type and e_machine follow the 16 identification bytes in both classes.
    constexpr size_t TYPE_AT = EI_NIDENT;
    constexpr size_t MACHINE_AT = EI_NIDENT + 2;
    const size_t ulHeadSize = stWant.ucClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    // The length test comes before the reads: a full header of the wanted class, 64 or 52 bytes,
    // keeps every offset used below inside the buffer.
    if (pucHead == nullptr || ulLen < ulHeadSize || memcmp(pucHead, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    // The byte order is matched before a two-byte field is decoded, so ReadHalf can take stWant's
    // order for the file's.
    if (pucHead[EI_CLASS] != stWant.ucClass || pucHead[EI_DATA] != stWant.ucData ||
        pucHead[EI_VERSION] != EV_CURRENT) {
        return false;
    }
    const uint16_t usType = ReadHalf(pucHead + TYPE_AT, stWant.ucData);
    // ET_DYN is the type a position-independent program carries.
    return (usType == ET_EXEC || usType == ET_DYN) && ReadHalf(pucHead + MACHINE_AT, stWant.ucData) == stWant.usMachine;
}
