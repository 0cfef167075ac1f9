// SPDX-License-Identifier: Apache-2.0
// The package signature: a digest of the whole package, signed with RSA.
//
// Digest (32 bytes): start with 32 bytes of UPDATE_DIGEST_SEED; take the package with
// its 512-byte DigSig area (offsets 1536..2047) read as zeros; for each consecutive
// 256 KiB block (the last one shorter) with SHA-256 hash H, digest[i] ^= H[i] +
// UPDATE_DIGEST_ADDEND (mod 256). The signature in the first k bytes of DigSig (k the
// byte length of the key's modulus) is the RSA private-key operation on a PKCS#1 v1.5
// type-1 block carrying the digest.
#ifndef PACKAGE_DIGSIG_H
#define PACKAGE_DIGSIG_H

#include <cstddef>
#include <memory>

#define UPDATE_DIGEST_SIZE 32
#define UPDATE_RSA_MAX_BYTES 512  // the size of the DigSig area

// Recovers the expected digest from the 512 bytes of DigSig with the public key of
// "/.pub_key" (two hexadecimal lines, N then E). pucDigest (32 bytes) is cleared and
// receives the payload. 0, or -1 on any failure.
int UPDATE_RsaDecrypt(const unsigned char *pucDigSig, unsigned char *pucDigest);
// The same with another key file.
int UPDATE_RsaDecryptFrom(const char *pszKeyFile, const unsigned char *pucDigSig, unsigned char *pucDigest);

// SHA-256 of ulLength bytes into pucHash (32 bytes). 0 or -1. Safe to call from several
// threads at once.
int UPDATE_Sha256(const void *pData, size_t ulLength, unsigned char *pucHash);
// SHA-256 of ullLength bytes of an open file from ullOffset (read with pread, the file
// position untouched). 0, or -1 when the range cannot be read whole.
int UPDATE_Sha256Range(int fd, unsigned long long ullOffset, unsigned long long ullLength, unsigned char *pucHash);

// The digest over an open file exactly as it stands, from offset 0. 0 or -1.
int UPDATE_CountDigSig(int fd, unsigned char *pucDigSigResult);

// The package digest over an open package file: the DigSig area counts as zeros
// whatever it holds. 0 or -1.
int UPDATE_CountPackageDigest(int fd, unsigned char *pucDigSigResult);

// ---- ECDSA P-256 (the ordered signature) ----------------------------------------
// The 32-byte value given is the hash value itself (it is not hashed again); signatures
// are DER encoded (a SEQUENCE of the INTEGERs r and s, at most 72 bytes).

// A piece of memory taken into a hash.
struct UPDATE_HASH_PIECE_S {
    const void *pData;
    size_t ulLength;
};

// SHA-256 over the pieces one after the other into pucHash (32 bytes). 0 or -1.
int UPDATE_Sha256Pieces(const UPDATE_HASH_PIECE_S *pstPieces, size_t ulPieces, unsigned char *pucHash);

// A SHA-256 taken as the bytes come: begun (null when it cannot be), added to, ended.
struct UPDATE_SHA256_S;
struct Sha256Deleter {
    void operator()(UPDATE_SHA256_S *pstSha) const;
};
using Sha256Stream = std::unique_ptr<UPDATE_SHA256_S, Sha256Deleter>;
Sha256Stream UPDATE_Sha256Begin(void);
// 0 or -1.
int UPDATE_Sha256Add(UPDATE_SHA256_S *pstSha, const void *pData, size_t ulLength);
// The hash into pucHash (32 bytes); the stream is used up. 0 or -1.
int UPDATE_Sha256End(UPDATE_SHA256_S *pstSha, unsigned char *pucHash);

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
