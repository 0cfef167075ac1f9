// SPDX-License-Identifier: Apache-2.0
// Whether the updater a package carries is a program for this machine. The hand-over
// starts it only then: anything else (a data file, a script, a program for another
// processor, an ELF file whose program headers the kernel cannot load) is refused before
// it could be started, and it is started without a shell, so no shell ever reads it as a
// script.
#ifndef PACKAGE_UPDATER_ELF_H
#define PACKAGE_UPDATER_ELF_H

#include <cstddef>
#include <cstdint>

// The ELF identity of a program: class (ELFCLASS32/64), byte order (ELFDATA2LSB/MSB)
// and machine (EM_*).
struct ELF_IDENTITY_S {
    unsigned char ucClass;
    unsigned char ucData;
    uint16_t usMachine;
};

// The identity of the running updater, as it was built.
ELF_IDENTITY_S UPDATE_ElfHostIdentity(void);

// Whether the ulLen bytes at pucHead start an ELF executable (a program or a
// position-independent one) of identity stWant. The header alone: see
// UPDATE_ElfCheckProgram for the whole rule.
bool UPDATE_ElfIsExecutableFor(const unsigned char *pucHead, size_t ulLen, const ELF_IDENTITY_S &stWant);

// Bytes of the start of a file that UPDATE_ElfIsExecutableFor needs at most.
constexpr size_t UPDATE_ELF_HEAD_SIZE = 64;

// The largest program header table the kernel reads (bigger ones it refuses to start).
constexpr size_t UPDATE_ELF_PHDRS_MAX = 65536;

// What UPDATE_ElfCheckProgram found.
enum class ELF_VERDICT_E {
    OK,               // an executable for the machine the kernel can load
    NOT_EXECUTABLE,   // its header is no ELF executable of that identity
    HEADER_SIZE,      // e_phentsize is not the program header size of its class
    TABLE_OUTSIDE,    // no program header table, one larger than the kernel reads, or one
                      // that does not lie inside the file
    NO_LOAD,          // no PT_LOAD program header: nothing to load
    SEGMENT_OUTSIDE,  // a program header's file range (p_offset, p_filesz) runs past the end
    UNREADABLE,       // its bytes could not be read
};

// The rule on a package's updater, one for the device and the package tool: the ELF
// header (UPDATE_ElfIsExecutableFor), and its program headers: e_phentsize the size of
// the class's program header, the table inside the file and at most
// UPDATE_ELF_PHDRS_MAX bytes, at least one PT_LOAD, and every program header's file range
// inside the file. The file is the ullLen bytes at ullOffset of fd (a package entry, or
// a whole file at offset 0); only the header and the table are read.
ELF_VERDICT_E UPDATE_ElfCheckProgram(int fd, uint64_t ullOffset, uint64_t ullLen, const ELF_IDENTITY_S &stWant);

#endif
