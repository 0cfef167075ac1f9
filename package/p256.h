// ECDSA with P-256 keys for the ordered signature, and SHA-256 over pieces of memory.
// The 32-byte value given is the hash value itself (it is not hashed again); signatures
// are DER encoded (a SEQUENCE of the INTEGERs r and s, at most 72 bytes).
#ifndef PACKAGE_P256_H
#define PACKAGE_P256_H

#include <cstddef>
#include <memory>

// A piece of memory taken into a hash.
struct UPDATE_HASH_PIECE_S {
    const void *pData;
    size_t ulLength;
};

// SHA-256 over the pieces one after the other into pucHash (32 bytes). 0 or -1.
int UPDATE_Sha256Pieces(const UPDATE_HASH_PIECE_S *pstPieces, size_t ulPieces, unsigned char *pucHash);

// A P-256 public key.
struct UPDATE_P256_KEY_S;
struct P256KeyDeleter {
    void operator()(UPDATE_P256_KEY_S *pstKey) const;
};
using P256Key = std::unique_ptr<UPDATE_P256_KEY_S, P256KeyDeleter>;

// The public key of a PEM file (SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"), or
// null with *ppszWhy saying why: the file cannot be read, or holds no P-256 public key.
P256Key UPDATE_P256ReadPublicKey(const char *pszPath, const char **ppszWhy);

// Checks the DER signature over the 32-byte hash value. 0 when it is good, -1 otherwise.
int UPDATE_P256Verify(const UPDATE_P256_KEY_S *pstKey, const unsigned char *pucHash, const unsigned char *pucDer,
                      size_t ulDerLen);

#endif
