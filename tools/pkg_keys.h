// SPDX-License-Identifier: Apache-2.0
// Keys of update-pkg: PEM or DER RSA and P-256 keys (private ones optionally encrypted)
// for signing and for making the device's key files, the device's RSA key file itself,
// and signing through a command that holds the key (a hardware token, a key service).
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
    const char *pszPassFile = nullptr;  // --pass SOURCE: file:PATH, env:VAR, fd:N, stdin, pass:TEXT,
                                        // or a path (its first line; - standard input)
    const char *pszPassEnv = nullptr;   // --pass-env NAME: the variable's value
    const char *pszPassFd = nullptr;    // --pass-fd N: the first line read from descriptor N
                                        // (--pass - is descriptor 0)
    bool bAllowWeak = false;            // --allow-weak-key
    const char *pszSignCommand = nullptr;    // --sign-command CMD: the RSA signature from CMD
    const char *pszEcSignCommand = nullptr;  // --ec-sign-command CMD: the ordered signature from CMD
    const char *pszPubKey = nullptr;         // --pub-key DEVICE.pub: checks the RSA signature
    const char *pszPubKeyP256 = nullptr;     // --pub-key-p256 P256.pub: checks the ordered one
};

// Whether the arguments sign the RSA form (--key or --sign-command) or the ordered one
// (--ec-key or --ec-sign-command).
inline bool PKG_SignsRsa(const PKG_KEY_ARGS_S &stArgs)
{
    return stArgs.pszKey != nullptr || stArgs.pszSignCommand != nullptr;
}
inline bool PKG_SignsP256(const PKG_KEY_ARGS_S &stArgs)
{
    return stArgs.pszEcKey != nullptr || stArgs.pszEcSignCommand != nullptr;
}
// The files the arguments read (keys, a passphrase file), for refusing an output that
// would replace one; null entries for those not given.
constexpr size_t PKG_KEY_FILES = 5;
void PKG_KeyFiles(const PKG_KEY_ARGS_S &stArgs, const char *apszFiles[PKG_KEY_FILES]);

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
// source without a key, two sources, a key and a command for one form, a command
// without the public key its signature is checked with). 0 or PKG_EXIT_BAD_INPUT.
int PKG_CheckKeyArgs(const char *pszCommand, const PKG_KEY_ARGS_S &stArgs);

// The kinds of key: RSA signs the package digest (--key), P-256 the ordered digest
// (--ec-key).
enum PKG_KEY_KIND_E { PKG_KEY_RSA, PKG_KEY_P256, PKG_KEY_ANY };

// Loads a key of the kind asked (PKG_KEY_ANY: RSA or P-256). With bNeedPrivate a private
// key whose signature fits the package's signature area is required. A passphrase read
// from a descriptor is read once and serves every key of the run. An encrypted key
// without a passphrase option is asked for on the terminal when standard input is one
// ("Passphrase for KEY: ", not echoed), once per key. 0, or PKG_EXIT_BAD_INPUT after one
// line naming the file and the reason (never the passphrase, nor a --pass value that
// could not be used).
int PKG_LoadKey(const PKG_KEY_ARGS_S &stArgs, bool bNeedPrivate, PKG_KEY_S *pstKey,
                PKG_KEY_KIND_E eKind = PKG_KEY_RSA);
bool PKG_KeyIsP256(const PKG_KEY_S &stKey);

// How create and sign make each form: with a key the tool holds (--key, --ec-key) or
// through a command (--sign-command, --ec-sign-command), and the public key the
// signature is checked with before anything is written (--pub-key, --pub-key-p256;
// required with a command, optional beside a key).
struct PKG_SIGNING_S {
    const PKG_KEY_ARGS_S *pstArgs = nullptr;
    PKG_KEY_S stRsa;       // --key
    PKG_KEY_S stP256;      // --ec-key
    size_t ulRsaBits = 0;  // of the RSA key or of --pub-key
    P256Key pstP256Pub;    // --pub-key-p256
};
// Loads what the arguments name: the public keys first, then the private keys. 0, or
// PKG_EXIT_BAD_INPUT after one line.
int PKG_LoadSigning(const PKG_KEY_ARGS_S &stArgs, PKG_SIGNING_S *pstSigning);
// "a 2048-bit key", "a P-256 key", "a 2048-bit key and a P-256 key" for the forms signed,
// each with "through --sign-command" (--ec-sign-command) when a command signs it.
std::string PKG_SigningText(const PKG_SIGNING_S &stSigning);

// Signs the open package in the forms of pstSigning: RSA (the package digest, in the
// first bytes of the signature area), P-256 (the ordered digest, in the trailer at the
// area's end) or both; a form not signed keeps its bytes. Both digests read the area as
// zeros. A signature is checked with its public key when one is given, before the area
// is written. An RSA block longer than 416 bytes (a key over 3328 bits) cannot share
// the area with the trailer: refused when the package has or gets one. pstPass: a read
// pass with bDigest over the same bytes, or null to count one here. 0, or
// PKG_EXIT_BAD_INPUT with a message naming pszName or the option.
int PKG_SignFd(int fd, const char *pszName, PKG_SIGNING_S *pstSigning, const UPDATE_PASS_S *pstPass);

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
// device reads it) before the device's code uses it; *pulBits, when given, receives the
// modulus's size. 0, or PKG_EXIT_BAD_INPUT after one line naming the file and the reason.
int PKG_CheckDeviceKeyFile(const char *pszPath, size_t *pulBits = nullptr);

#endif
