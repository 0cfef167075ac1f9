// The package signature: recovery of the expected digest and its check. This file is
// the updater's only caller of mbed TLS; it builds against the 2.28 and the 3.6
// generations (MBEDTLS_VERSION_NUMBER selects the few calls whose form changed).
#include "package/digsig.h"

#include "base/device_tools.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "package/container.h"
#include "update_config.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *RSA_PERSONALIZATION = "rsa_decrypt";
constexpr size_t KEY_LINE_SIZE = 2600;  // hexadecimal of the largest mbed TLS number and the line end

// Owners of the library contexts, released on every path.
struct Entropy {
    mbedtls_entropy_context st;
    Entropy() { mbedtls_entropy_init(&st); }
    ~Entropy() { mbedtls_entropy_free(&st); }
};
struct CtrDrbg {
    mbedtls_ctr_drbg_context st;
    CtrDrbg() { mbedtls_ctr_drbg_init(&st); }
    ~CtrDrbg() { mbedtls_ctr_drbg_free(&st); }
};
struct Rsa {
    mbedtls_rsa_context st;
    Rsa()
    {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        mbedtls_rsa_init(&st);
        mbedtls_rsa_set_padding(&st, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
#else
        mbedtls_rsa_init(&st, MBEDTLS_RSA_PKCS_V15, 0);
#endif
    }
    ~Rsa() { mbedtls_rsa_free(&st); }
};
struct Mpi {
    mbedtls_mpi st;
    Mpi() { mbedtls_mpi_init(&st); }
    ~Mpi() { mbedtls_mpi_free(&st); }
};

// The payload of a PKCS#1 v1.5 type-1 block (0x00, 0x01, at least eight 0xFF bytes,
// 0x00, payload) into pucOut, at most ulMax bytes. 0, or the library's code for a
// malformed block or a payload above the limit.
int UnpadType1(const unsigned char *pucBlock, size_t ulLen, unsigned char *pucOut, size_t ulMax)
{
    constexpr size_t MIN_PAD = 8;
    if (ulLen < 3 + MIN_PAD || pucBlock[0] != 0x00 || pucBlock[1] != 0x01) {
        return MBEDTLS_ERR_RSA_INVALID_PADDING;
    }
    size_t i = 2;
    while (i < ulLen && pucBlock[i] == 0xFF) {
        ++i;
    }
    if (i - 2 < MIN_PAD || i == ulLen || pucBlock[i] != 0x00) {
        return MBEDTLS_ERR_RSA_INVALID_PADDING;
    }
    ++i;
    if (ulLen - i > ulMax) {
        return MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE;
    }
    memcpy(pucOut, pucBlock + i, ulLen - i);
    return 0;
}

// The RSA public-key operation on the signature, then the type-1 block's payload. The
// block is checked here, the same way with every library generation (the 3.x library
// has no public-key mode of its PKCS#1 decryption).
int PublicDecrypt(mbedtls_rsa_context *pstRsa, const unsigned char *pucSig, unsigned char *pucOut, size_t ulMax)
{
    unsigned char aucBlock[UPDATE_RSA_MAX_BYTES];
    int lRet = mbedtls_rsa_public(pstRsa, pucSig, aucBlock);
    if (lRet == 0) {
        lRet = UnpadType1(aucBlock, mbedtls_rsa_get_len(pstRsa), pucOut, ulMax);
    }
    return lRet;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One line of the key file: hexadecimal digits, then the line end. Unlike a lenient
// reader, which would take the trailing digits of a line and read a line without any
// as zero, a line that is not wholly hexadecimal is refused.
int ReadKeyLine(FILE *pstFile, mbedtls_mpi *pstMpi)
{
    char szLine[KEY_LINE_SIZE];
    if (fgets(szLine, sizeof(szLine), pstFile) == nullptr) {
        return MBEDTLS_ERR_MPI_FILE_IO_ERROR;
    }
    size_t ulLen = strlen(szLine);
    if (ulLen == sizeof(szLine) - 1 && szLine[ulLen - 1] != '\n') {
        return MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL;
    }
    while (ulLen > 0 && (szLine[ulLen - 1] == '\n' || szLine[ulLen - 1] == '\r' || szLine[ulLen - 1] == ' ' ||
                         szLine[ulLen - 1] == '\t')) {
        szLine[--ulLen] = '\0';
    }
    if (ulLen == 0) {
        return MBEDTLS_ERR_MPI_INVALID_CHARACTER;
    }
    for (size_t i = 0; i < ulLen; ++i) {
        if (!IsHexDigit(szLine[i])) {
            return MBEDTLS_ERR_MPI_INVALID_CHARACTER;
        }
    }
    return mbedtls_mpi_read_string(pstMpi, 16, szLine);
}

// The digest over fd from offset 0; with bMask the DigSig area reads as zeros.
int CountDigest(int fd, unsigned char *pucDigSigResult, bool bMask)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
    if (!pucBuf) {
        // "memery" is the interface text: do not correct it.
        puts("malloc head memery failed!");
        return UPDATE_ERR_GENERAL;
    }
    if (lseek(fd, 0, SEEK_SET) < 0) {
        puts("lseek packet file failed!");
        return UPDATE_ERR_GENERAL;
    }
    unsigned char aucDigest[UPDATE_DIGEST_SIZE];
    memset(aucDigest, UPDATE_DIGEST_SEED, sizeof(aucDigest));
    bool bFirst = true;
    for (;;) {
        long lRead = UPDATE_ReadFull(fd, pucBuf.get(), UPDATE_BLOCK_SIZE);
        if (lRead < 0) {
            puts("read head file failed!");
            return UPDATE_ERR_GENERAL;
        }
        if (lRead == 0) {
            break;
        }
        // The area lies inside the first block.
        if (bMask && bFirst && lRead > IMAGE_DIGSIG_OFFSET) {
            size_t ulEnd = static_cast<size_t>(lRead) < IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE
                               ? static_cast<size_t>(lRead)
                               : IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE;
            memset(pucBuf.get() + IMAGE_DIGSIG_OFFSET, 0, ulEnd - IMAGE_DIGSIG_OFFSET);
        }
        bFirst = false;
        unsigned char aucHash[UPDATE_DIGEST_SIZE];
        if (UPDATE_Sha256(pucBuf.get(), static_cast<size_t>(lRead), aucHash) != 0) {
            return UPDATE_ERR_GENERAL;
        }
        for (size_t i = 0; i < UPDATE_DIGEST_SIZE; ++i) {
            aucDigest[i] ^= static_cast<unsigned char>(aucHash[i] + UPDATE_DIGEST_ADDEND);
        }
        if (static_cast<size_t>(lRead) < UPDATE_BLOCK_SIZE) {
            break;  // the end of the file
        }
    }
    memcpy(pucDigSigResult, aucDigest, sizeof(aucDigest));
    return 0;
}

}  // namespace

static_assert(UPDATE_BLOCK_SIZE >= IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE, "the area lies in the first block");

int UPDATE_RsaDecryptFrom(const char *pszKeyFile, const unsigned char *pucDigSig, unsigned char *pucDigest)
{
    memset(pucDigest, 0, UPDATE_DIGEST_SIZE);
    Entropy stEntropy;
    CtrDrbg stDrbg;
    int lRet = mbedtls_ctr_drbg_seed(&stDrbg.st, mbedtls_entropy_func, &stEntropy.st,
                                     reinterpret_cast<const unsigned char *>(RSA_PERSONALIZATION),
                                     strlen(RSA_PERSONALIZATION));
    if (lRet != 0) {
        printf("ctr_drbg_init failed, %d\n", lRet);
        return UPDATE_ERR_GENERAL;
    }
    Rsa stRsa;
    UniqueFile pstKey(fopen(pszKeyFile, "r"));
    if (!pstKey) {
        printf("open %s failed!\n", pszKeyFile);
        return UPDATE_ERR_GENERAL;
    }
    Mpi stN;
    Mpi stE;
    lRet = ReadKeyLine(pstKey.get(), &stN.st);
    if (lRet == 0) {
        lRet = ReadKeyLine(pstKey.get(), &stE.st);
    }
    if (lRet != 0) {
        printf("mpi_read_file failed, %d\n!", lRet);
        return UPDATE_ERR_GENERAL;
    }
    // k, the byte length of N, may be at most the size of the area.
    size_t ulKeyLen = (mbedtls_mpi_bitlen(&stN.st) + 7) / 8;
    if (ulKeyLen == 0 || ulKeyLen > UPDATE_RSA_MAX_BYTES ||
        mbedtls_rsa_import(&stRsa.st, &stN.st, nullptr, nullptr, nullptr, &stE.st) != 0 ||
        mbedtls_rsa_complete(&stRsa.st) != 0 || mbedtls_rsa_get_len(&stRsa.st) != ulKeyLen) {
        return UPDATE_ERR_GENERAL;
    }
    lRet = PublicDecrypt(&stRsa.st, pucDigSig, pucDigest, UPDATE_DIGEST_SIZE);
    if (lRet != 0) {
        printf("rsa_pkcs1_decrypt failed, %d\n", lRet);
        memset(pucDigest, 0, UPDATE_DIGEST_SIZE);
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

int UPDATE_Sha256(const void *pData, size_t ulLength, unsigned char *pucHash)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_sha256(static_cast<const unsigned char *>(pData), ulLength, pucHash, 0) == 0 ? 0
                                                                                                : UPDATE_ERR_GENERAL;
#else
    return mbedtls_sha256_ret(static_cast<const unsigned char *>(pData), ulLength, pucHash, 0) == 0
               ? 0
               : UPDATE_ERR_GENERAL;
#endif
}

int UPDATE_RsaDecrypt(const unsigned char *pucDigSig, unsigned char *pucDigest)
{
    return UPDATE_RsaDecryptFrom(DEVICE_PUB_KEY_FILE, pucDigSig, pucDigest);
}

int UPDATE_CountDigSig(int fd, unsigned char *pucDigSigResult)
{
    return CountDigest(fd, pucDigSigResult, false);
}

int UPDATE_CountPackageDigest(int fd, unsigned char *pucDigSigResult)
{
    return CountDigest(fd, pucDigSigResult, true);
}

int UPDATE_CheckDigSig(const char *pszBinFile, const unsigned char *pucDigest)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.valid()) {
        UPDATE_LogFile("open packet file failed!\n");
        return UPDATE_ERR_OPEN;
    }
    UPDATE_LogFile("start check sha256!\n");
    unsigned char aucDigSigResult[UPDATE_DIGEST_SIZE];
    if (UPDATE_CountPackageDigest(fd.get(), aucDigSigResult) != 0) {
        UPDATE_LogFile("Count 256 failed!\n");
        return UPDATE_ERR_GENERAL;
    }
    fd.reset();
    if (memcmp(pucDigest, aucDigSigResult, UPDATE_DIGEST_SIZE) != 0) {
        UPDATE_LogFile("Head DigSig is not equal to DigSigResult!\n");
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LogFile("Head DigSig is equal to DigSigResult!\n");
    return 0;
}
