// SPDX-License-Identifier: Apache-2.0
// The package CRC, computed sixteen bytes at a time over sixteen tables.
//
// Table 0 is the classic byte table: entry i is the register after shifting the byte i,
// placed in the top eight bits, through eight steps of the polynomial. Table k holds
// the effect of the same byte followed by k zero bytes, so that sixteen input bytes
// combine into the register with sixteen independent look-ups.
#include "package/crc.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint32_t CRC_POLY = 0x04C11DB7u;
constexpr int CRC_SLICES = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, CRC_SLICES>;

constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) {
            r = (r & 0x80000000u) ? (r << 1) ^ CRC_POLY : (r << 1);
        }
        t[0][i] = r;
    }
    for (int k = 1; k < CRC_SLICES; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = t[k - 1][i];
            t[k][i] = (r << 8) ^ t[0][r >> 24];
        }
    }
    return t;
}

constexpr CrcTables g_astCrcTable = MakeTables();
static_assert(g_astCrcTable[0][1] == CRC_POLY, "table 0 entry 1 is the polynomial");

inline uint32_t LoadBe32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

unsigned int UPDATE_CrcStep(const void *pData, size_t ulLength, unsigned int ulCrc)
{
    const auto &t = g_astCrcTable;
    const unsigned char *p = static_cast<const unsigned char *>(pData);
    uint32_t crc = ulCrc;
    while (ulLength >= 16) {
        uint32_t w = crc ^ LoadBe32(p);
        crc = t[15][w >> 24] ^ t[14][(w >> 16) & 0xff] ^ t[13][(w >> 8) & 0xff] ^ t[12][w & 0xff] ^
              t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
              t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
              t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        ulLength -= 16;
    }
    while (ulLength-- > 0) {
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    }
    return crc;
}
