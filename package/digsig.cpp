// The package signature: recovery of the expected digest and its check.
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
    Rsa() { mbedtls_rsa_init(&st, MBEDTLS_RSA_PKCS_V15, 0); }
    ~Rsa() { mbedtls_rsa_free(&st); }
};
struct Mpi {
    mbedtls_mpi st;
    Mpi() { mbedtls_mpi_init(&st); }
    ~Mpi() { mbedtls_mpi_free(&st); }
};
struct Sha256 {
    mbedtls_sha256_context st;
    Sha256() { mbedtls_sha256_init(&st); }
    ~Sha256() { mbedtls_sha256_free(&st); }
};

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
    Sha256 stSha;
    bool bFirst = true;
    bool bHashFailed = false;
    int lWalk = UPDATE_ForEachBlock(fd, pucBuf.get(), UPDATE_BLOCK_SIZE, UPDATE_TO_END,
                                    [&](const unsigned char *, size_t ulLen) {
        // The area lies inside the first block.
        if (bMask && bFirst && ulLen > IMAGE_DIGSIG_OFFSET) {
            size_t ulEnd = ulLen < IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE ? ulLen
                                                                            : IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE;
            memset(pucBuf.get() + IMAGE_DIGSIG_OFFSET, 0, ulEnd - IMAGE_DIGSIG_OFFSET);
        }
        bFirst = false;
        unsigned char aucHash[UPDATE_DIGEST_SIZE];
        if (mbedtls_sha256_ret(pucBuf.get(), ulLen, aucHash, 0) != 0) {
            bHashFailed = true;
            return false;
        }
        for (size_t i = 0; i < UPDATE_DIGEST_SIZE; ++i) {
            aucDigest[i] ^= static_cast<unsigned char>(aucHash[i] + UPDATE_DIGEST_ADDEND);
        }
        return true;
    });
    if (lWalk == UPDATE_BLOCKS_READ_FAILED) {
        puts("read head file failed!");
        return UPDATE_ERR_GENERAL;
    }
    if (bHashFailed) {
        return UPDATE_ERR_GENERAL;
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
    size_t ulOutLen = 0;
    lRet = mbedtls_rsa_pkcs1_decrypt(&stRsa.st, mbedtls_ctr_drbg_random, &stDrbg.st, MBEDTLS_RSA_PUBLIC, &ulOutLen,
                                     pucDigSig, pucDigest, UPDATE_DIGEST_SIZE);
    if (lRet != 0) {
        printf("rsa_pkcs1_decrypt failed, %d\n", lRet);
        memset(pucDigest, 0, UPDATE_DIGEST_SIZE);
        return UPDATE_ERR_GENERAL;
    }
    return 0;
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
