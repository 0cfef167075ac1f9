// SPDX-License-Identifier: Apache-2.0
// Keys of update-pkg: PEM or DER RSA and P-256 keys (private ones optionally encrypted)
// for signing and for making the device's key files, and the device's RSA key file itself.
#ifndef TOOLS_PKG_KEYS_H
#define TOOLS_PKG_KEYS_H

#include "package/package_pass.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include <cstddef>
#include <string>

// Signing keys below this size are refused unless the user allows weak keys.
constexpr size_t PKG_MIN_STRONG_KEY_BITS = 2048;

// Where a key and its passphrase come from.
struct PKG_KEY_ARGS_S {
    const char *pszKey = nullptr;
    const char *pszEcKey = nullptr;     // --ec-key P256.pem: the ordered signature's key
    const char *pszPassFile = nullptr;  // --pass FILE: its first line; - standard input
    const char *pszPassEnv = nullptr;   // --pass-env NAME: the variable's value
    const char *pszPassFd = nullptr;    // --pass-fd N: the first line read from descriptor N
                                        // (--pass - is descriptor 0)
    bool bAllowWeak = false;            // --allow-weak-key
};

// A key with the library contexts that go with it, released on every path.
struct PKG_KEY_S {
    mbedtls_pk_context stPk;
    mbedtls_entropy_context stEntropy;
    mbedtls_ctr_drbg_context stDrbg;
    bool bPrivate = false;
    PKG_KEY_S();
    ~PKG_KEY_S();
    PKG_KEY_S(const PKG_KEY_S &) = delete;
    PKG_KEY_S &operator=(const PKG_KEY_S &) = delete;
};

// Checks that the key arguments are complete before anything is read (a passphrase
// source without a key, two sources). 0 or PKG_EXIT_BAD_INPUT.
int PKG_CheckKeyArgs(const char *pszCommand, const PKG_KEY_ARGS_S &stArgs);

// The kinds of key: RSA signs the package digest (--key), P-256 the ordered digest
// (--ec-key).
enum PKG_KEY_KIND_E { PKG_KEY_RSA, PKG_KEY_P256, PKG_KEY_ANY };

// Loads a key of the kind asked (PKG_KEY_ANY: RSA or P-256). With bNeedPrivate a private
// key whose signature fits the package's signature area is required. A passphrase read
// from a descriptor is read once and serves every key of the run. 0, or
// PKG_EXIT_BAD_INPUT after one line naming the file and the reason.
int PKG_LoadKey(const PKG_KEY_ARGS_S &stArgs, bool bNeedPrivate, PKG_KEY_S *pstKey,
                PKG_KEY_KIND_E eKind = PKG_KEY_RSA);
bool PKG_KeyIsP256(const PKG_KEY_S &stKey);

// The signing keys of create and sign: the RSA key of --key and the P-256 key of --ec-key,
// each loaded when given. 0, or PKG_EXIT_BAD_INPUT after one line.
int PKG_LoadSigningKeys(const PKG_KEY_ARGS_S &stArgs, PKG_KEY_S *pstRsa, PKG_KEY_S *pstP256);
// "a 2048-bit key", "a P-256 key", "a 2048-bit key and a P-256 key" for the keys given.
std::string PKG_SigningKeysText(const PKG_KEY_ARGS_S &stArgs, const PKG_KEY_S &stRsa);

// Signs the open package with the RSA key (the package digest, in the first bytes of the
// signature area), the P-256 key (the ordered digest, in the trailer at the area's end)
// or both; a form not given keeps its bytes. Both digests read the area as zeros. An RSA
// block longer than 416 bytes (a key over 3328 bits) cannot share the area with the
// trailer: refused when the package has or gets one. pstPass: a read pass with bDigest
// over the same bytes, or null to count one here. 0, or PKG_EXIT_BAD_INPUT with a
// message naming pszName.
int PKG_SignFd(int fd, const char *pszName, PKG_KEY_S *pstRsa, PKG_KEY_S *pstP256, const UPDATE_PASS_S *pstPass);

// The forms a signature area holds: an RSA block (bytes before the trailer, or an area
// filled by a long RSA block), a trailer (well-formed or not), and whether the bytes of
// the trailer are taken by a long RSA block.
struct PKG_SIG_FORMS_S {
    bool bRsa = false;
    bool bTrailer = false;
    bool bLongRsa = false;
};
PKG_SIG_FORMS_S PKG_SigForms(const unsigned char *pucDigSig);

// The key's size in bits.
size_t PKG_KeyBits(const PKG_KEY_S &stKey);

// Prints the device's key file for the key: for RSA N, then E, one hexadecimal line each
// ("/.pub_key"); for P-256 the PEM public key ("/.pub_key_p256").
int PKG_PrintDeviceKey(const PKG_KEY_S &stKey, const char *pszName);

// Checks a key file of the device's form (two hexadecimal lines, N then E, as the
// device reads it) before the device's code uses it. 0, or PKG_EXIT_BAD_INPUT after one
// line naming the file and the reason.
int PKG_CheckDeviceKeyFile(const char *pszPath);

#endif
