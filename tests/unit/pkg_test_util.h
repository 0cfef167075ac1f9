// SPDX-License-Identifier: Apache-2.0
// Test helpers for the package code: a private temporary directory, whole-file I/O,
// a builder of package images in memory, reference computations written from the
// definitions (bitwise CRC, whole-buffer digest) and a shell runner.
#ifndef TESTS_UNIT_PKG_TEST_UTIL_H
#define TESTS_UNIT_PKG_TEST_UTIL_H

#include "base/raii.h"
#include "package/digsig.h"
#include "update_config.h"
#include "tests/support/test_files.h"


#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh directory under TMPDIR (or /tmp), removed with its content by the destructor.
class TempDir {
public:
    TempDir()
    {
        const char *pszDir = getenv("TMPDIR");
        std::string strTemplate =
            std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp") + "/update_pkg_test_XXXXXX";
        if (mkdtemp(&strTemplate[0]) != nullptr) {
            m_strPath = strTemplate;
        }
    }
    ~TempDir()
    {
        if (!m_strPath.empty()) {
            std::string strCmd = "rm -rf '" + m_strPath + "'";
            if (system(strCmd.c_str()) != 0) {
                fprintf(stderr, "cannot remove %s\n", m_strPath.c_str());
            }
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool Valid() const { return !m_strPath.empty(); }
    std::string operator/(const std::string &strName) const { return m_strPath + "/" + strName; }
    const std::string &Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

inline bool WriteFile(const std::string &strPath, const void *pData, size_t ulLen)
{
    FILE *pst = fopen(strPath.c_str(), "wb");
    if (pst == nullptr) {
        return false;
    }
    bool bOk = ulLen == 0 || fwrite(pData, 1, ulLen, pst) == ulLen;
    return fclose(pst) == 0 && bOk;
}
inline bool WriteFile(const std::string &strPath, const Bytes &data)
{
    return WriteFile(strPath, data.data(), data.size());
}
inline bool WriteFile(const std::string &strPath, const std::string &strText)
{
    return WriteFile(strPath, strText.data(), strText.size());
}

// The bytes of a file (ReadText of tests/support/test_files.h).
inline Bytes ReadFile(const std::string &strPath)
{
    std::string strText = ReadText(strPath);
    return Bytes(strText.begin(), strText.end());
}

// Deterministic filler.
inline Bytes Pattern(size_t ulLen, uint32_t ulSeed)
{
    Bytes data(ulLen);
    uint32_t x = ulSeed * 2654435761u + 1;
    for (size_t i = 0; i < ulLen; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

inline void PutU32(Bytes *pData, size_t ulOffset, uint32_t ulValue)
{
    if (pData->size() < ulOffset + 4) {
        pData->resize(ulOffset + 4);
    }
    for (int i = 0; i < 4; ++i) {
        (*pData)[ulOffset + i] = static_cast<unsigned char>(ulValue >> (8 * i));
    }
}

// A small ELF executable that the updater's rule on a package's updater accepts: the
// header of the given class (1: 32-bit, 2: 64-bit), byte order (1: little, 2: big) and
// machine (ET_EXEC), one program header right after it, a PT_LOAD over the whole file,
// then filler of ulSeed's pattern; ulLen bytes in all (at least the headers). The fields
// are written from the ELF format: header size 52 or 64, program header 32 or 56 bytes.
inline Bytes ElfProgram(unsigned char ucClass, unsigned char ucData, uint16_t usMachine, size_t ulLen,
                        uint32_t ulSeed)
{
    const bool b64 = ucClass == 2;
    const size_t ulEhdr = b64 ? 64 : 52, ulPhdr = b64 ? 56 : 32;
    Bytes data = Pattern(ulLen < ulEhdr + ulPhdr ? ulEhdr + ulPhdr : ulLen, ulSeed);
    auto Put = [&data, ucData](size_t ulAt, uint64_t ullValue, size_t ulBytes) {
        for (size_t i = 0; i < ulBytes; ++i) {
            data[ulAt + (ucData == 1 ? i : ulBytes - 1 - i)] = static_cast<unsigned char>(ullValue >> (8 * i));
        }
    };
    const unsigned char aucIdent[16] = {0x7f, 'E', 'L', 'F', ucClass, ucData, 1};
    std::copy(aucIdent, aucIdent + 16, data.begin());
    const size_t ulWord = b64 ? 8 : 4;
    Put(16, 2, 2);                       // e_type ET_EXEC
    Put(18, usMachine, 2);               // e_machine
    Put(20, 1, 4);                       // e_version
    Put(24, 0x1000, ulWord);             // e_entry
    Put(24 + ulWord, ulEhdr, ulWord);    // e_phoff: right after the header
    Put(24 + 2 * ulWord, 0, ulWord);     // e_shoff: no sections
    size_t ulAt = 24 + 3 * ulWord;
    Put(ulAt, 0, 4);                     // e_flags
    Put(ulAt + 4, ulEhdr, 2);            // e_ehsize
    Put(ulAt + 6, ulPhdr, 2);            // e_phentsize
    Put(ulAt + 8, 1, 2);                 // e_phnum
    Put(ulAt + 10, 0, 6);                // e_shentsize, e_shnum, e_shstrndx
    const size_t ulP = ulEhdr;
    Put(ulP, 1, 4);                      // p_type PT_LOAD
    if (b64) {
        Put(ulP + 4, 5, 4);              // p_flags
        Put(ulP + 8, 0, 8);              // p_offset
        Put(ulP + 16, 0x1000, 8);        // p_vaddr
        Put(ulP + 24, 0x1000, 8);        // p_paddr
        Put(ulP + 32, data.size(), 8);   // p_filesz
        Put(ulP + 40, data.size(), 8);   // p_memsz
        Put(ulP + 48, 0x1000, 8);        // p_align
    } else {
        Put(ulP + 4, 0, 4);              // p_offset
        Put(ulP + 8, 0x1000, 4);         // p_vaddr
        Put(ulP + 12, 0x1000, 4);        // p_paddr
        Put(ulP + 16, data.size(), 4);   // p_filesz
        Put(ulP + 20, data.size(), 4);   // p_memsz
        Put(ulP + 24, 5, 4);             // p_flags
        Put(ulP + 28, 0x1000, 4);        // p_align
    }
    return data;
}

inline void PutText(Bytes *pData, size_t ulOffset, const std::string &strText)
{
    if (pData->size() < ulOffset + strText.size()) {
        pData->resize(ulOffset + strText.size());
    }
    memcpy(pData->data() + ulOffset, strText.data(), strText.size());
}

// One table entry as stored: name, length, offset, flash offset.
struct TestEntry {
    std::string strName;
    uint32_t ulLength;
    uint32_t ulOffset;
    uint32_t ulFlashOffset;
};

// A head region of 4096 bytes with the texts, the count and the table written by byte
// offsets (independently of the product's records).
inline Bytes MakeHead(const std::string &strVersion, const std::string &strCompat, uint32_t ulCount,
                      const std::vector<TestEntry> &entries)
{
    Bytes head(4096, 0);
    PutText(&head, 0, strVersion);
    PutText(&head, 256, strCompat);
    PutU32(&head, 2048, ulCount);
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t ulBase = 2052 + 144 * i;
        PutText(&head, ulBase, entries[i].strName);
        PutU32(&head, ulBase + 128, entries[i].ulLength);
        PutU32(&head, ulBase + 132, entries[i].ulOffset);
        PutU32(&head, ulBase + 136, entries[i].ulFlashOffset);
    }
    return head;
}

// CRC-32/MPEG-2 one bit at a time, straight from its definition.
inline uint32_t RefCrc(const unsigned char *p, size_t ulLen, uint32_t ulCrc = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < ulLen; ++i) {
        ulCrc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) {
            ulCrc = (ulCrc & 0x80000000u) ? (ulCrc << 1) ^ 0x04C11DB7u : (ulCrc << 1);
        }
    }
    return ulCrc;
}
// The package CRC of a whole package image: bytes from 4096 on.
inline uint32_t RefPackageCrc(const Bytes &pkg)
{
    return pkg.size() > 4096 ? RefCrc(pkg.data() + 4096, pkg.size() - 4096) : 0xFFFFFFFFu;
}

// The package digest of a package image held in memory, area zeroed on a copy.
inline Bytes RefDigest(Bytes pkg)
{
    for (size_t i = 1536; i < 2048 && i < pkg.size(); ++i) {
        pkg[i] = 0;
    }
    Bytes digest(32, static_cast<unsigned char>(UPDATE_DIGEST_SEED));
    for (size_t ulOff = 0; ulOff < pkg.size(); ulOff += 262144) {
        size_t ulLen = pkg.size() - ulOff < 262144 ? pkg.size() - ulOff : 262144;
        unsigned char aucHash[32];
        UPDATE_Sha256(pkg.data() + ulOff, ulLen, aucHash);
        for (int i = 0; i < 32; ++i) {
            digest[i] ^= static_cast<unsigned char>(aucHash[i] + UPDATE_DIGEST_ADDEND);
        }
    }
    return digest;
}

// The ordered digest of each package file named on its command line, one hexadecimal line
// each, computed by Python's hashlib from the definition (area as zeros, the file length,
// the block hashes in file order).
constexpr const char *ORDERED_DIGEST_PY =
    "import hashlib, struct, sys\n"
    "for name in sys.argv[1:]:\n"
    "    d = bytearray(open(name, 'rb').read())\n"
    "    d[1536:2048] = bytes(len(d[1536:2048]))\n"
    "    h = hashlib.sha256(b'UPDSIG2\\0' + struct.pack('<Q', len(d)))\n"
    "    for i in range(0, len(d), 262144):\n"
    "        h.update(hashlib.sha256(d[i:i + 262144]).digest())\n"
    "    print(h.hexdigest())\n";

// Runs a shell command; returns its exit status (-1 when it did not exit) and its
// standard output (and standard error when bStderr).
inline int RunShell(const std::string &strCmd, std::string *pstrOut = nullptr, bool bStderr = true)
{
    std::string strFull = strCmd + (bStderr ? " 2>&1" : "");
    FILE *pst = popen(strFull.c_str(), "r");
    if (pst == nullptr) {
        return -1;
    }
    std::string strOut;
    char acBuf[4096];
    size_t n;
    while ((n = fread(acBuf, 1, sizeof(acBuf), pst)) > 0) {
        strOut.append(acBuf, n);
    }
    int lStatus = pclose(pst);
    if (pstrOut != nullptr) {
        *pstrOut = strOut;
    }
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
}

inline std::string Quote(const std::string &str)
{
    std::string strOut = "'";
    for (char c : str) {
        strOut += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return strOut + "'";
}

// The ordered digest of the package file strPkg from ORDERED_DIGEST_PY, written as its 32
// bytes to strOut (for openssl pkeyutl -in). False when python3 fails.
inline bool PyOrderedDigest(const std::string &strDir, const std::string &strPkg, const std::string &strOut)
{
    std::string strScript = strDir + "/ordered_digest.py";
    return WriteFile(strScript, std::string(ORDERED_DIGEST_PY)) &&
           RunShell("python3 " + Quote(strScript) + " " + Quote(strPkg) +
                    " | python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' > " +
                    Quote(strOut)) == 0 &&
           ReadFile(strOut).size() == 32;
}

// An RSA key made by openssl (PEM) and its public key in the device's format
// (two hexadecimal lines, N then E), taken from openssl's own output.
inline bool MakeOpensslKey(const TempDir &dir, const std::string &strName, int lBits, std::string *pstrPem,
                           std::string *pstrPub)
{
    *pstrPem = dir / (strName + ".pem");
    *pstrPub = dir / (strName + ".pub");
    std::string strOut;
    if (RunShell("openssl genrsa -out " + Quote(*pstrPem) + " " + std::to_string(lBits)) != 0) {
        return false;
    }
    if (RunShell("openssl rsa -in " + Quote(*pstrPem) + " -noout -modulus", &strOut, false) != 0 ||
        strOut.compare(0, 8, "Modulus=") != 0) {
        return false;
    }
    std::string strN = strOut.substr(8);
    while (!strN.empty() && (strN.back() == '\n' || strN.back() == '\r')) {
        strN.pop_back();
    }
    // openssl genrsa uses the exponent 65537 unless told otherwise.
    return WriteFile(*pstrPub, strN + "\n10001\n");
}

#endif
