// SPDX-License-Identifier: Apache-2.0
// The package signatures: recovery of the expected digest and its check, and the ECDSA
// P-256 check of the ordered signature. This file is the updater's only caller of mbed
// TLS; it builds against the 2.28 and the 3.6 generations (MBEDTLS_VERSION_NUMBER selects
// the few calls whose form changed).
#include "package/digsig.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "package/container.h"
#include "package/package_pass.h"
#include "update_config.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#if MBEDTLS_VERSION_NUMBER < 0x03000000
#define MBEDTLS_PRIVATE(member) member
#endif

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

// The digest over fd through the read pass; with bMask the DigSig area reads as zeros.
int CountDigest(int fd, bool bMask, unsigned char *pucDigSigResult)
{
    UPDATE_PASS_S stPass;
    stPass.bDigest = true;
    stPass.bMaskDigSig = bMask;
    if (UPDATE_ReadPass(fd, &stPass) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    memcpy(pucDigSigResult, stPass.aucDigest, UPDATE_DIGEST_SIZE);
    return 0;
}

}  // namespace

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
    const UPDATE_HASH_PIECE_S stPiece = {pData, ulLength};
    return UPDATE_Sha256Pieces(&stPiece, 1, pucHash);
}

int UPDATE_RsaDecrypt(const unsigned char *pucDigSig, unsigned char *pucDigest)
{
    return UPDATE_RsaDecryptFrom(DEVICE_PUB_KEY_FILE, pucDigSig, pucDigest);
}

int UPDATE_CountDigSig(int fd, unsigned char *pucDigSigResult)
{
    return CountDigest(fd, false, pucDigSigResult);
}

int UPDATE_CountPackageDigest(int fd, unsigned char *pucDigSigResult)
{
    return CountDigest(fd, true, pucDigSigResult);
}

// ---- ECDSA P-256 -----------------------------------------------------------------

struct UPDATE_P256_KEY_S {
    mbedtls_pk_context stPk;
    UPDATE_P256_KEY_S() { mbedtls_pk_init(&stPk); }
    ~UPDATE_P256_KEY_S() { mbedtls_pk_free(&stPk); }
};

void P256KeyDeleter::operator()(UPDATE_P256_KEY_S *pstKey) const
{
    delete pstKey;
}

namespace {

constexpr size_t P256_KEY_FILE_LIMIT = 16384;  // a PEM P-256 public key is under 200 bytes

struct Sha256 {
    mbedtls_sha256_context st;
    Sha256() { mbedtls_sha256_init(&st); }
    ~Sha256() { mbedtls_sha256_free(&st); }
};

}  // namespace

// The streaming calls of SHA-256: named *_ret in 2.28, without the suffix in 3.x.
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#define SHA256_CALL(step) mbedtls_sha256_##step
#else
#define SHA256_CALL(step) mbedtls_sha256_##step##_ret
#endif

int UPDATE_Sha256Pieces(const UPDATE_HASH_PIECE_S *pstPieces, size_t ulPieces, unsigned char *pucHash)
{
    Sha256 stSha;
    int lRet = SHA256_CALL(starts)(&stSha.st, 0);
    for (size_t i = 0; lRet == 0 && i < ulPieces; ++i) {
        lRet = SHA256_CALL(update)(&stSha.st, static_cast<const unsigned char *>(pstPieces[i].pData),
                                   pstPieces[i].ulLength);
    }
    if (lRet == 0) {
        lRet = SHA256_CALL(finish)(&stSha.st, pucHash);
    }
    return lRet == 0 ? 0 : UPDATE_ERR_GENERAL;
}

struct UPDATE_SHA256_S {
    Sha256 stSha;
};

void Sha256Deleter::operator()(UPDATE_SHA256_S *pstSha) const
{
    delete pstSha;
}

Sha256Stream UPDATE_Sha256Begin(void)
{
    Sha256Stream pstSha(new (std::nothrow) UPDATE_SHA256_S);
    if (pstSha && SHA256_CALL(starts)(&pstSha->stSha.st, 0) != 0) {
        pstSha.reset();
    }
    return pstSha;
}

int UPDATE_Sha256Add(UPDATE_SHA256_S *pstSha, const void *pData, size_t ulLength)
{
    return SHA256_CALL(update)(&pstSha->stSha.st, static_cast<const unsigned char *>(pData), ulLength) == 0
               ? 0
               : UPDATE_ERR_GENERAL;
}

int UPDATE_Sha256End(UPDATE_SHA256_S *pstSha, unsigned char *pucHash)
{
    return SHA256_CALL(finish)(&pstSha->stSha.st, pucHash) == 0 ? 0 : UPDATE_ERR_GENERAL;
}

P256Key UPDATE_P256ReadPublicKey(const char *pszPath, const char **ppszWhy)
{
    *ppszWhy = "cannot be read";
    UniqueFd fd(open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    // The parser wants the text's terminating NUL counted.
    HeapBuffer<> pucText = UPDATE_AllocBuffer(P256_KEY_FILE_LIMIT + 2, true);
    if (!pucText) {
        return nullptr;
    }
    long lRead = UPDATE_ReadFull(fd.get(), pucText.get(), P256_KEY_FILE_LIMIT + 1);
    if (lRead < 0) {
        return nullptr;
    }
    *ppszWhy = "holds no P-256 public key in PEM form";
    if (lRead == 0 || static_cast<size_t>(lRead) > P256_KEY_FILE_LIMIT) {
        return nullptr;
    }
    P256Key pstKey(new (std::nothrow) UPDATE_P256_KEY_S);
    if (!pstKey) {
        *ppszWhy = "cannot be read (no memory)";
        return nullptr;
    }
    if (mbedtls_pk_parse_public_key(&pstKey->stPk, pucText.get(), static_cast<size_t>(lRead) + 1) != 0 ||
        mbedtls_pk_get_type(&pstKey->stPk) != MBEDTLS_PK_ECKEY ||
        mbedtls_pk_ec(pstKey->stPk)->MBEDTLS_PRIVATE(grp).id != MBEDTLS_ECP_DP_SECP256R1) {
        return nullptr;
    }
    *ppszWhy = "";
    return pstKey;
}

int UPDATE_P256Verify(const UPDATE_P256_KEY_S *pstKey, const unsigned char *pucHash, const unsigned char *pucDer,
                      size_t ulDerLen)
{
    if (pstKey == nullptr || ulDerLen == 0) {
        return UPDATE_ERR_GENERAL;
    }
    // Exactly one DER signature: trailing bytes are refused as well.
    int lRet = mbedtls_ecdsa_read_signature(mbedtls_pk_ec(pstKey->stPk), pucHash, 32, pucDer, ulDerLen);
    return lRet == 0 ? 0 : UPDATE_ERR_GENERAL;
}

int UPDATE_Sha256Range(int fd, unsigned long long ullOffset, unsigned long long ullLength, unsigned char *pucHash)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
    if (!pucBuf) {
        return UPDATE_ERR_NO_MEMORY;
    }
    mbedtls_sha256_context stCtx;
    mbedtls_sha256_init(&stCtx);
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    int lRet = mbedtls_sha256_starts(&stCtx, 0);
#else
    int lRet = mbedtls_sha256_starts_ret(&stCtx, 0);
#endif
    while (lRet == 0 && ullLength > 0) {
        size_t ulWant = ullLength < UPDATE_BLOCK_SIZE ? static_cast<size_t>(ullLength) : UPDATE_BLOCK_SIZE;
        ssize_t lRead = pread(fd, pucBuf.get(), ulWant, static_cast<off_t>(ullOffset));
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead <= 0) {
            lRet = -1;
            break;
        }
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        lRet = mbedtls_sha256_update(&stCtx, pucBuf.get(), static_cast<size_t>(lRead));
#else
        lRet = mbedtls_sha256_update_ret(&stCtx, pucBuf.get(), static_cast<size_t>(lRead));
#endif
        ullOffset += static_cast<unsigned long long>(lRead);
        ullLength -= static_cast<unsigned long long>(lRead);
    }
    if (lRet == 0) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        lRet = mbedtls_sha256_finish(&stCtx, pucHash);
#else
        lRet = mbedtls_sha256_finish_ret(&stCtx, pucHash);
#endif
    }
    mbedtls_sha256_free(&stCtx);
    return lRet == 0 ? 0 : UPDATE_ERR_GENERAL;
}
