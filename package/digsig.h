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

// Verifies the package digest against the expected one (all 32 bytes). The package is
// opened read-only and never written: the DigSig area is replaced by zeros in memory.
// 0 when equal, -1 different or not computable, -3 the package cannot be opened.
int UPDATE_CheckDigSig(const char *pszBinFile, const unsigned char *pucDigest);

// The digest over an open file exactly as it stands, from offset 0. 0 or -1.
int UPDATE_CountDigSig(int fd, unsigned char *pucDigSigResult);

// The package digest over an open package file: the DigSig area counts as zeros
// whatever it holds. 0 or -1.
int UPDATE_CountPackageDigest(int fd, unsigned char *pucDigSigResult);

#endif
