// SPDX-License-Identifier: Apache-2.0
// Whether the updater a package carries is a program for this machine. The hand-over
// starts it only then: anything else (a data file, a script, a program for another
// processor) is refused before it could be started, so no shell ever reads it as a
// script when its exec fails.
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
// position-independent one) of identity stWant.
bool UPDATE_ElfIsExecutableFor(const unsigned char *pucHead, size_t ulLen, const ELF_IDENTITY_S &stWant);

// Bytes of the start of a file that UPDATE_ElfIsExecutableFor needs at most.
constexpr size_t UPDATE_ELF_HEAD_SIZE = 64;

#endif
