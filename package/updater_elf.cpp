// SPDX-License-Identifier: Apache-2.0
#include "package/updater_elf.h"

#include "base/block_io.h"

#include <cstddef>
#include <cstring>
#include <elf.h>
#include <vector>

namespace {

// An unsigned field of ulBytes bytes in the byte order ucData.
uint64_t ReadField(const unsigned char *puc, size_t ulBytes, unsigned char ucData)
{
    uint64_t ullValue = 0;
    for (size_t i = 0; i < ulBytes; ++i) {
        size_t ulAt = ucData == ELFDATA2LSB ? ulBytes - 1 - i : i;
        ullValue = (ullValue << 8) | puc[ulAt];
    }
    return ullValue;
}

uint16_t ReadHalf(const unsigned char *puc, unsigned char ucData)
{
    return static_cast<uint16_t>(ReadField(puc, 2, ucData));
}

// Where the fields the rule reads lie in the ELF header and a program header of a class.
struct ELF_LAYOUT_S {
    size_t ulHeadSize;
    size_t ulPhoffAt, ulPhoffBytes, ulPhentsizeAt, ulPhnumAt;
    size_t ulPhdrSize;
    size_t ulTypeAt, ulOffsetAt, ulFileszAt, ulWordBytes;
};

constexpr ELF_LAYOUT_S LAYOUT_32 = {sizeof(Elf32_Ehdr), offsetof(Elf32_Ehdr, e_phoff), 4,
                                    offsetof(Elf32_Ehdr, e_phentsize), offsetof(Elf32_Ehdr, e_phnum),
                                    sizeof(Elf32_Phdr), offsetof(Elf32_Phdr, p_type), offsetof(Elf32_Phdr, p_offset),
                                    offsetof(Elf32_Phdr, p_filesz), 4};
constexpr ELF_LAYOUT_S LAYOUT_64 = {sizeof(Elf64_Ehdr), offsetof(Elf64_Ehdr, e_phoff), 8,
                                    offsetof(Elf64_Ehdr, e_phentsize), offsetof(Elf64_Ehdr, e_phnum),
                                    sizeof(Elf64_Phdr), offsetof(Elf64_Phdr, p_type), offsetof(Elf64_Phdr, p_offset),
                                    offsetof(Elf64_Phdr, p_filesz), 8};

// Whether ullLength bytes from ullStart lie inside a file of ullSize bytes.
bool Inside(uint64_t ullStart, uint64_t ullLength, uint64_t ullSize)
{
    return ullStart <= ullSize && ullLength <= ullSize - ullStart;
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

ELF_VERDICT_E UPDATE_ElfCheckProgram(int fd, uint64_t ullOffset, uint64_t ullLen, const ELF_IDENTITY_S &stWant)
{
    const ELF_LAYOUT_S &stLayout = stWant.ucClass == ELFCLASS64 ? LAYOUT_64 : LAYOUT_32;
    unsigned char aucHead[sizeof(Elf64_Ehdr)] = {};
    const size_t ulWant = ullLen < stLayout.ulHeadSize ? static_cast<size_t>(ullLen) : stLayout.ulHeadSize;
    bool bError = false;
    const size_t ulGot = UPDATE_PreadUntil(fd, aucHead, ulWant, static_cast<off_t>(ullOffset), &bError);
    if (bError) {
        return ELF_VERDICT_E::UNREADABLE;
    }
    if (!UPDATE_ElfIsExecutableFor(aucHead, ulGot, stWant)) {
        return ELF_VERDICT_E::NOT_EXECUTABLE;
    }
    const unsigned char ucData = stWant.ucData;
    if (ReadHalf(aucHead + stLayout.ulPhentsizeAt, ucData) != stLayout.ulPhdrSize) {
        return ELF_VERDICT_E::HEADER_SIZE;
    }
    const uint64_t ullPhoff = ReadField(aucHead + stLayout.ulPhoffAt, stLayout.ulPhoffBytes, ucData);
    const size_t ulTable = static_cast<size_t>(ReadHalf(aucHead + stLayout.ulPhnumAt, ucData)) * stLayout.ulPhdrSize;
    if (ulTable == 0 || ulTable > UPDATE_ELF_PHDRS_MAX || !Inside(ullPhoff, ulTable, ullLen)) {
        return ELF_VERDICT_E::TABLE_OUTSIDE;
    }
    std::vector<unsigned char> vecTable(ulTable);
    if (UPDATE_PreadUntil(fd, vecTable.data(), ulTable, static_cast<off_t>(ullOffset + ullPhoff), &bError) != ulTable) {
        return bError ? ELF_VERDICT_E::UNREADABLE : ELF_VERDICT_E::TABLE_OUTSIDE;
    }
    bool bLoad = false;
    for (size_t ulAt = 0; ulAt < ulTable; ulAt += stLayout.ulPhdrSize) {
        const unsigned char *pucPhdr = vecTable.data() + ulAt;
        const uint64_t ullType = ReadField(pucPhdr + stLayout.ulTypeAt, 4, ucData);
        const uint64_t ullStart = ReadField(pucPhdr + stLayout.ulOffsetAt, stLayout.ulWordBytes, ucData);
        const uint64_t ullSize = ReadField(pucPhdr + stLayout.ulFileszAt, stLayout.ulWordBytes, ucData);
        if (!Inside(ullStart, ullSize, ullLen)) {
            return ELF_VERDICT_E::SEGMENT_OUTSIDE;
        }
        bLoad = bLoad || ullType == PT_LOAD;
    }
    return bLoad ? ELF_VERDICT_E::OK : ELF_VERDICT_E::NO_LOAD;
}
