// ECDSA P-256 and SHA-256 over pieces, with mbed TLS (the 2.28 and the 3.6 generations).
#include "package/p256.h"

#include "base/block_io.h"
#include "base/raii.h"
#include "base/update_error.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#if MBEDTLS_VERSION_NUMBER < 0x03000000
// Version 3 wraps private structure members in this macro and version 2 lacks it; defining it as
// the plain name lets the curve check below compile with both.
#define MBEDTLS_PRIVATE(member) member
#endif

struct UPDATE_P256_KEY_S {
    mbedtls_pk_context stPk;
    // Initialising at construction means the destructor can free the context even when parsing
    // failed or never ran.
    UPDATE_P256_KEY_S() { mbedtls_pk_init(&stPk); }
    ~UPDATE_P256_KEY_S() { mbedtls_pk_free(&stPk); }
};

void P256KeyDeleter::operator()(UPDATE_P256_KEY_S *pstKey) const
{
    // The header only declares the key type, so the delete has to be here, where its destructor is
    // known.
    delete pstKey;
}

namespace {

constexpr size_t KEY_FILE_LIMIT = 16384;  // a PEM P-256 public key is under 200 bytes

// Ties the context's release to scope, so an early failure frees it too.
struct Sha256 {
    mbedtls_sha256_context st;
    Sha256() { mbedtls_sha256_init(&st); }
    ~Sha256() { mbedtls_sha256_free(&st); }
};

}  // namespace

int UPDATE_Sha256Pieces(const UPDATE_HASH_PIECE_S *pstPieces, size_t ulPieces, unsigned char *pucHash)
{
    Sha256 stSha;
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    // The 0 selects SHA-256; 1 would give SHA-224. The first error skips the remaining steps, and
    // pucHash is filled only by the finish call.
    int lRet = mbedtls_sha256_starts(&stSha.st, 0);
    for (size_t i = 0; lRet == 0 && i < ulPieces; ++i) {
        lRet = mbedtls_sha256_update(&stSha.st, static_cast<const unsigned char *>(pstPieces[i].pData),
                                     pstPieces[i].ulLength);
    }
    if (lRet == 0) {
        lRet = mbedtls_sha256_finish(&stSha.st, pucHash);
    }
#else
    // In the 2.x series the names ending in _ret are the ones that report errors.
    int lRet = mbedtls_sha256_starts_ret(&stSha.st, 0);
    for (size_t i = 0; lRet == 0 && i < ulPieces; ++i) {
        lRet = mbedtls_sha256_update_ret(&stSha.st, static_cast<const unsigned char *>(pstPieces[i].pData),
                                         pstPieces[i].ulLength);
    }
    if (lRet == 0) {
        lRet = mbedtls_sha256_finish_ret(&stSha.st, pucHash);
    }
#endif
    return lRet == 0 ? 0 : UPDATE_ERR_GENERAL;
}

P256Key UPDATE_P256ReadPublicKey(const char *pszPath, const char **ppszWhy)
{
    *ppszWhy = "cannot be read";
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    UniqueFd fd(open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    // The parser wants the text's terminating NUL counted.
    HeapBuffer<> pucText = UPDATE_AllocBuffer(KEY_FILE_LIMIT + 2, true);
    if (!pucText) {
        return nullptr;
    }
    // Reading one byte past the limit exposes an oversized file: 16384 bytes pass, 16385 are
    // refused. The buffer's last byte stays beyond the reach of the read.
    long lRead = UPDATE_ReadFull(fd.get(), pucText.get(), KEY_FILE_LIMIT + 1);
    if (lRead < 0) {
        return nullptr;
    }
    *ppszWhy = "holds no P-256 public key in PEM form";
    if (lRead == 0 || static_cast<size_t>(lRead) > KEY_FILE_LIMIT) {
        return nullptr;
    }
    P256Key pstKey(new (std::nothrow) UPDATE_P256_KEY_S);
    if (!pstKey) {
        *ppszWhy = "cannot be read (no memory)";
        return nullptr;
    }
    // The order matters: the type is known only after parsing, and mbedtls_pk_ec may be used only
    // on an elliptic curve key. On any refusal the smart pointer frees the key.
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
    // Every nonzero code counts as a refusal, including MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH, which
    // mbed TLS returns for a valid signature followed by more bytes.
    return lRet == 0 ? 0 : UPDATE_ERR_GENERAL;
}
