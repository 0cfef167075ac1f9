// SPDX-License-Identifier: Apache-2.0
// The package CRC: CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant bit first,
// initial register 0xFFFFFFFF, no final XOR) over the image data from offset 4096 to
// the end of the package. The CRC of "123456789" is 0x0376E6E7.
#ifndef PACKAGE_CRC_H
#define PACKAGE_CRC_H

#include <cstddef>

#define UPDATE_CRC_INIT 0xFFFFFFFFu

// One step of the package CRC over ulLength bytes: the register after the data (no
// final XOR). Chained calls over consecutive pieces give the CRC of the whole.
unsigned int UPDATE_CrcStep(const void *pData, size_t ulLength, unsigned int ulCrc);

#endif
