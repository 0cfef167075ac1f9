// Keys of update-pkg: PEM or DER RSA keys (private ones optionally encrypted) for
// signing and for making the device's key file, and the device's key file itself.
#ifndef TOOLS_PKG_KEYS_H
#define TOOLS_PKG_KEYS_H

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include <cstddef>

// Signing keys below this size are refused unless the user allows weak keys.
constexpr size_t PKG_MIN_STRONG_KEY_BITS = 2048;

// Where a key and its passphrase come from.
struct PKG_KEY_ARGS_S {
    const char *pszKey = nullptr;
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

// Loads an RSA key. With bNeedPrivate a private key whose signature fits the package's
// signature area is required and the random generator is seeded for signing. 0, or
// PKG_EXIT_BAD_INPUT after one line naming the file and the reason.
int PKG_LoadKey(const PKG_KEY_ARGS_S &stArgs, bool bNeedPrivate, PKG_KEY_S *pstKey);

// Signs the open package: the package digest with the signature area read as zeros
// (pucDigest when the caller counted it already, else counted here), then the
// signature written into the area (the rest of it zero). 0, or PKG_EXIT_BAD_INPUT with a
// message naming pszName.
int PKG_SignFd(int fd, const char *pszName, PKG_KEY_S *pstKey, const unsigned char *pucDigest);

// The key's size in bits.
size_t PKG_KeyBits(const PKG_KEY_S &stKey);

// Prints the device's key file for the key: N, then E, one hexadecimal line each.
int PKG_PrintDeviceKey(const PKG_KEY_S &stKey, const char *pszName);

// Checks a key file of the device's form (two hexadecimal lines, N then E, as the
// device reads it) before the device's code uses it. 0, or PKG_EXIT_BAD_INPUT after one
// line naming the file and the reason.
int PKG_CheckDeviceKeyFile(const char *pszPath);

#endif
