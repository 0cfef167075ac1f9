// SPDX-License-Identifier: Apache-2.0
// Makes a package's updater that passes the ELF header check but that the kernel will not
// run, from a program of the board (32- or 64-bit, little-endian):
//   forge_updater MODE IN OUT
//   phentsize0      e_phentsize set to 0
//   cut             the file cut after its ELF header: the program headers past its end
//   interp-missing  the program interpreter renamed to a path that does not exist (the
//                   headers are sound: exec fails with ENOENT)
//   interp-short    the program interpreter's segment one byte long (exec fails with
//                   ENOEXEC, where a shell falls back to reading the file as a script)
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t Get(const std::vector<unsigned char> &v, size_t ulAt, size_t ulBytes)
{
    uint64_t ullValue = 0;
    for (size_t i = 0; i < ulBytes; ++i) {
        ullValue |= static_cast<uint64_t>(v.at(ulAt + i)) << (8 * i);
    }
    return ullValue;
}

void Put(std::vector<unsigned char> *p, size_t ulAt, uint64_t ullValue, size_t ulBytes)
{
    for (size_t i = 0; i < ulBytes; ++i) {
        p->at(ulAt + i) = static_cast<unsigned char>(ullValue >> (8 * i));
    }
}

int Fail(const char *pszWhy)
{
    fprintf(stderr, "forge_updater: %s\n", pszWhy);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        return Fail("usage: forge_updater phentsize0|cut|interp-missing|interp-short IN OUT");
    }
    const std::string strMode = argv[1];
    std::vector<unsigned char> file;
    if (FILE *pstIn = fopen(argv[2], "rb")) {
        int c;
        while ((c = fgetc(pstIn)) != EOF) {
            file.push_back(static_cast<unsigned char>(c));
        }
        fclose(pstIn);
    }
    if (file.size() < sizeof(Elf64_Ehdr) || memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB) {
        return Fail("IN is no little-endian ELF file");
    }
    const bool b64 = file[EI_CLASS] == ELFCLASS64;
    const size_t ulWord = b64 ? 8 : 4;
    const size_t ulEhdr = b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const size_t ulPhentsizeAt = b64 ? offsetof(Elf64_Ehdr, e_phentsize) : offsetof(Elf32_Ehdr, e_phentsize);
    const uint64_t ullPhoff = Get(file, b64 ? offsetof(Elf64_Ehdr, e_phoff) : offsetof(Elf32_Ehdr, e_phoff), ulWord);
    const uint64_t ullPhnum = Get(file, b64 ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum), 2);
    const size_t ulPhdr = b64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const size_t ulOffsetAt = b64 ? offsetof(Elf64_Phdr, p_offset) : offsetof(Elf32_Phdr, p_offset);
    const size_t ulFileszAt = b64 ? offsetof(Elf64_Phdr, p_filesz) : offsetof(Elf32_Phdr, p_filesz);

    if (strMode == "phentsize0") {
        Put(&file, ulPhentsizeAt, 0, 2);
    } else if (strMode == "cut") {
        file.resize(ulEhdr);
    } else if (strMode == "interp-missing" || strMode == "interp-short") {
        bool bFound = false;
        for (uint64_t i = 0; i < ullPhnum && !bFound; ++i) {
            const size_t ulAt = static_cast<size_t>(ullPhoff + i * ulPhdr);
            if (Get(file, ulAt, 4) != PT_INTERP) {
                continue;
            }
            bFound = true;
            if (strMode == "interp-short") {
                Put(&file, ulAt + ulFileszAt, 1, ulWord);
            } else {
                file.at(static_cast<size_t>(Get(file, ulAt + ulOffsetAt, ulWord)) + 1) = 'X';  // "/Xib/ld-..."
            }
        }
        if (!bFound) {
            return Fail("IN has no program interpreter");
        }
    } else {
        return Fail("unknown MODE");
    }
    FILE *pstOut = fopen(argv[3], "wb");
    if (pstOut == nullptr || fwrite(file.data(), 1, file.size(), pstOut) != file.size() || fclose(pstOut) != 0) {
        return Fail("OUT not written");
    }
    return 0;
}
