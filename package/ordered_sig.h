// SPDX-License-Identifier: Apache-2.0
// The ordered signature: a second package signature, beside the RSA one, over a digest
// that binds every 256 KiB block of the package in its place.
//
// Ordered digest (32 bytes): SHA-256 over 16 + 32 x n bytes: "UPDSIG2\0", the length of
// the whole package file as 8 bytes little-endian, then the SHA-256 of each of its n
// blocks of 256 KiB in file order (the last block holds the remainder), taken over the
// file with its 512-byte DigSig area read as zeros (the blocks of the RSA digest).
//
// Trailer: the last 96 bytes of DigSig (file offsets 1952..2047):
//   1952  8   "UPDSIG2\0"
//   1960  1   form: 1 = ECDSA P-256 over the ordered digest (the digest is the hash
//             value, not hashed again)
//   1961  1   DER length L (1..72)
//   1962  2   zero
//   1964  L   the DER-encoded signature (SEQUENCE of the INTEGERs r and s)
//   ...       zero up to 2047
// The RSA block fills the first k bytes of DigSig, so both fit for k up to 416 (keys of
// up to 3328 bits). Both digests read the whole area as zeros, so neither signature
// covers the other.
#ifndef PACKAGE_ORDERED_SIG_H
#define PACKAGE_ORDERED_SIG_H

#include "package/container.h"
#include "package/package_pass.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned char ORDERED_SIG_MAGIC[8] = {'U', 'P', 'D', 'S', 'I', 'G', '2', '\0'};
constexpr size_t ORDERED_SIG_TRAILER_OFFSET = 1952;  // in the file
constexpr size_t ORDERED_SIG_TRAILER_SIZE = 96;
constexpr size_t ORDERED_SIG_IN_AREA = ORDERED_SIG_TRAILER_OFFSET - IMAGE_DIGSIG_OFFSET;  // 416
constexpr unsigned char ORDERED_SIG_FORM_P256 = 1;
constexpr size_t ORDERED_SIG_DER_OFFSET = 12;  // in the trailer
constexpr size_t ORDERED_SIG_DER_MAX = 72;     // the longest DER signature of P-256
// The longest RSA block that leaves the trailer free: 416 bytes, a 3328-bit key.
constexpr size_t ORDERED_SIG_RSA_MAX_BYTES = ORDERED_SIG_IN_AREA;
constexpr size_t ORDERED_SIG_HASH_SIZE = 32;

static_assert(ORDERED_SIG_TRAILER_OFFSET + ORDERED_SIG_TRAILER_SIZE == IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE,
              "the trailer ends the signature area");
static_assert(ORDERED_SIG_DER_OFFSET + ORDERED_SIG_DER_MAX <= ORDERED_SIG_TRAILER_SIZE, "the DER fits");

// What the trailer of a signature area holds.
enum UPDATE_ORDERED_SIG_E {
    ORDERED_SIG_ABSENT,     // no "UPDSIG2\0" at its start
    ORDERED_SIG_MALFORMED,  // the mark, but an unknown form, a bad length or stray bytes
    ORDERED_SIG_PRESENT,    // a form-1 signature of 1..72 bytes, the rest zero
};

struct UPDATE_ORDERED_SIG_S {
    unsigned char ucForm = 0;
    size_t ulDerLen = 0;
    unsigned char aucDer[ORDERED_SIG_DER_MAX] = {};
};

// Reads the trailer of the 512-byte DigSig area into *pstSig (filled when PRESENT).
UPDATE_ORDERED_SIG_E UPDATE_ParseOrderedSig(const unsigned char *pucDigSig, UPDATE_ORDERED_SIG_S *pstSig);

// Writes a form-1 trailer with the DER signature into the 512-byte DigSig area (its
// first 416 bytes stay as they are). 0, or -1 when the DER is empty or too long.
int UPDATE_BuildOrderedSig(const unsigned char *pucDer, size_t ulDerLen, unsigned char *pucDigSig);

// The ordered digest of a package file of ullFileLen bytes from the SHA-256 of its
// blocks, ulBlocks x 32 bytes in file order. 0, or -1 when ulBlocks is not the number
// of blocks of such a file or the hash fails.
int UPDATE_OrderedDigest(uint64_t ullFileLen, const unsigned char *pucBlockHashes, size_t ulBlocks,
                         unsigned char *pucDigest);

// The ordered digest from the block hashes of a read pass made with bDigest (the DigSig
// area read as zeros). 0, or -1 when the pass holds no hashes for the bytes it read.
int UPDATE_PassOrderedDigest(const UPDATE_PASS_S *pstPass, unsigned char *pucDigest);

// The ordered digest over an open package file, from its start, in one read pass. 0, or
// -1 when the file cannot be read.
int UPDATE_CountOrderedDigest(int fd, unsigned char *pucDigest);

// Checks the ordered signature of the package with the P-256 public key of the PEM file
// pszKeyFile, over the block hashes of the verification's read pass (pstPass, null when
// the pass failed). On a refusal one line "update check ordered signature failed:
// <why>.\n" (log and console) names the reason: the key file cannot be read or parsed
// (the line names it), the package carries no trailer or a malformed one, or the
// signature does not match. 0, or -13.
int UPDATE_CheckOrderedSig(const char *pszPkgPath, const char *pszKeyFile, const UPDATE_PASS_S *pstPass);

#endif
