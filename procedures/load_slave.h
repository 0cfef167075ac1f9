// SPDX-License-Identifier: Apache-2.0
// The slave-board images: the second processor board's kernel, program and boot loader,
// written from the same package after the master board's images.
#ifndef PROCEDURES_LOAD_SLAVE_H
#define PROCEDURES_LOAD_SLAVE_H

#include "package/container.h"
#include "procedures/install_package.h"

#include <cstddef>
#include <cstdint>

// The slave-board images a run of ulType writes, in order (UPDATE_RunImageWrites).
size_t UPDATE_SlaveImageWrites(uint32_t ulType, UPDATE_IMAGE_WRITE_S *pastOut, size_t ulMax);

// Writes each slave image whose type (or the matching master type) is in ulType and
// whose partition entry is not empty, publishing 90 after the kernel step and 95 after
// the program step; an image the package lacks writes nothing. ulFileNum is the number of entries of pstFileStruct. 0 when every
// requested step succeeded or was skipped, else the failing write's status.
int32_t UPDATE_LoadSlave(uint32_t ulType, const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct,
                         uint32_t ulFileNum);

#endif
