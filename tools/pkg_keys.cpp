// SPDX-License-Identifier: Apache-2.0
// update-pkg's only caller of mbed TLS: keys, signing and the device's key file. It
// builds against the 2.28 and the 3.6 generations (MBEDTLS_VERSION_NUMBER selects the
// calls whose form changed).
#include "pkg_keys.h"

#include "base/block_io.h"
#include "base/raii.h"
#include "package/container.h"
#include "package/digsig.h"
#include "package/ordered_sig.h"
#include "pkg_cli.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/error.h>
#include <mbedtls/pem.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/version.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#if MBEDTLS_VERSION_NUMBER < 0x03000000
#define MBEDTLS_PRIVATE(member) member
#endif

namespace {

constexpr size_t KEY_FILE_LIMIT = 1 << 20;  // no key file comes near this
constexpr size_t PASS_LIMIT = 4096;
constexpr size_t RSA_MIN_BYTES = UPDATE_DIGEST_SIZE + 11;  // a PKCS#1 v1.5 block around the digest

// A text whose bytes are wiped when it goes.
struct Secret {
    std::string str;
    ~Secret() { mbedtls_platform_zeroize(&str[0], str.size()); }
};

const char *FileKind(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "is a device";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    return "is not a regular file";
}

// Reads a whole small file. Only regular files are read unless bAnyKind (a passphrase may
// come through a pipe); opening never waits for a FIFO's writer.
int ReadSmallFile(const char *pszPath, const char *pszWhat, size_t ulLimit, bool bAnyKind, std::string *pstrOut)
{
    UniqueFd fd(open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return PKG_Fail("%s: cannot open the %s: %s", pszPath, pszWhat, strerror(errno));
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return PKG_Fail("%s: %s", pszPath, strerror(errno));
    }
    if (S_ISDIR(st.st_mode) || (!bAnyKind && !S_ISREG(st.st_mode))) {
        return PKG_Fail("%s: %s, not a %s", pszPath, FileKind(st.st_mode), pszWhat);
    }
    if (!S_ISREG(st.st_mode)) {
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
    pstrOut->assign(ulLimit + 1, '\0');
    long lRead = UPDATE_ReadFull(fd.get(), &(*pstrOut)[0], ulLimit + 1);
    if (lRead < 0) {
        return PKG_Fail("%s: cannot read the %s: %s", pszPath, pszWhat, strerror(errno));
    }
    if (static_cast<size_t>(lRead) > ulLimit) {
        return PKG_Fail("%s: too large for a %s", pszPath, pszWhat);
    }
    pstrOut->resize(static_cast<size_t>(lRead));
    if (pstrOut->empty()) {
        return PKG_Fail("%s: empty file, not a %s", pszPath, pszWhat);
    }
    return 0;
}

// The passphrase of --pass - (standard input) or --pass-fd N: its first line, read a
// byte at a time so nothing past it is taken from a descriptor the caller may go on
// using, and without waiting for the writer to close it.
int ReadPassphraseFd(const PKG_KEY_ARGS_S &stArgs, Secret *pstPass, std::string *pstrSource)
{
    unsigned int ulFd = STDIN_FILENO;
    if (stArgs.pszPassFd != nullptr) {
        if (!PKG_ParseU32(stArgs.pszPassFd, &ulFd) || ulFd > INT32_MAX) {
            return PKG_Fail("--pass-fd %s: not a descriptor number", PKG_Printable(stArgs.pszPassFd).c_str());
        }
        *pstrSource = PKG_Format("descriptor %u", ulFd);
    } else {
        *pstrSource = "standard input";
    }
    int fd = static_cast<int>(ulFd);
    if (fcntl(fd, F_GETFD) < 0) {
        return PKG_Fail("%s: not open: %s", pstrSource->c_str(), strerror(errno));
    }
    pstPass->str.clear();
    pstPass->str.reserve(PASS_LIMIT + 1);  // never moved: the wipe reaches every copy
    for (;;) {
        char c;
        ssize_t lRead = read(fd, &c, 1);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead < 0) {
            return PKG_Fail("%s: cannot read the passphrase: %s", pstrSource->c_str(), strerror(errno));
        }
        if (lRead == 0 || c == '\n') {
            break;
        }
        if (pstPass->str.size() >= PASS_LIMIT) {
            return PKG_Fail("%s: the passphrase is too long", pstrSource->c_str());
        }
        pstPass->str += c;
    }
    return 0;
}

int ReadPassphrase(const PKG_KEY_ARGS_S &stArgs, Secret *pstPass, std::string *pstrSource)
{
    if (stArgs.pszPassEnv != nullptr) {
        const char *pszValue = getenv(stArgs.pszPassEnv);
        *pstrSource = std::string("$") + stArgs.pszPassEnv;
        if (pszValue == nullptr) {
            return PKG_Fail("--pass-env %s: the environment variable is not set", stArgs.pszPassEnv);
        }
        pstPass->str = pszValue;
        if (pstPass->str.empty()) {
            return PKG_Fail("--pass-env %s: the passphrase is empty", stArgs.pszPassEnv);
        }
        return 0;
    }
    int lRet;
    // A descriptor gives its line once: a second key of the run takes the same line.
    static Secret s_stFdPass;
    static std::string s_strFdSource;
    bool bFd = stArgs.pszPassFd != nullptr || (stArgs.pszPassFile != nullptr && strcmp(stArgs.pszPassFile, "-") == 0);
    if (bFd && !s_strFdSource.empty()) {
        pstPass->str = s_stFdPass.str;
        *pstrSource = s_strFdSource;
        return 0;
    }
    if (bFd) {
        lRet = ReadPassphraseFd(stArgs, pstPass, pstrSource);
    } else if (stArgs.pszPassFile != nullptr) {
        *pstrSource = stArgs.pszPassFile;
        lRet = ReadSmallFile(stArgs.pszPassFile, "passphrase file", PASS_LIMIT, true, &pstPass->str);
    } else {
        return 0;
    }
    if (lRet != 0) {
        return lRet;
    }
    // The first line, without its line end.
    size_t ulEnd = pstPass->str.find('\n');
    if (ulEnd != std::string::npos) {
        mbedtls_platform_zeroize(&pstPass->str[ulEnd], pstPass->str.size() - ulEnd);
        pstPass->str.resize(ulEnd);
    }
    if (!pstPass->str.empty() && pstPass->str.back() == '\r') {
        pstPass->str.back() = '\0';
        pstPass->str.pop_back();
    }
    if (pstPass->str.empty()) {
        return PKG_Fail("%s: the passphrase (its first line) is empty", pstrSource->c_str());
    }
    if (bFd) {
        s_stFdPass.str = pstPass->str;
        s_strFdSource = *pstrSource;
    }
    return 0;
}

std::string LibraryError(int lRet)
{
    char szText[160];
    mbedtls_strerror(lRet, szText, sizeof(szText));
    return PKG_Format("%s, -0x%04x", szText, static_cast<unsigned>(-lRet));
}

void RsaInit(mbedtls_rsa_context *pstRsa)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    mbedtls_rsa_init(pstRsa);
    mbedtls_rsa_set_padding(pstRsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
#else
    mbedtls_rsa_init(pstRsa, MBEDTLS_RSA_PKCS_V15, 0);
#endif
}

int ParseKey(PKG_KEY_S *pstKey, const unsigned char *pucText, size_t ulLen, const unsigned char *pucPass,
             size_t ulPassLen)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_pk_parse_key(&pstKey->stPk, pucText, ulLen, pucPass, ulPassLen, mbedtls_ctr_drbg_random,
                                &pstKey->stDrbg);
#else
    return mbedtls_pk_parse_key(&pstKey->stPk, pucText, ulLen, pucPass, ulPassLen);
#endif
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One line of the device's key file as the device takes it: hexadecimal digits, then
// optional blanks and the line end.
bool DeviceKeyLine(std::string_view *psvText, std::string *pstrLine)
{
    if (psvText->empty()) {
        return false;
    }
    size_t ulEnd = psvText->find('\n');
    std::string_view svLine = psvText->substr(0, ulEnd);
    psvText->remove_prefix(ulEnd == std::string_view::npos ? psvText->size() : ulEnd + 1);
    while (!svLine.empty() && (svLine.back() == '\r' || svLine.back() == ' ' || svLine.back() == '\t')) {
        svLine.remove_suffix(1);
    }
    if (svLine.empty()) {
        return false;
    }
    for (char c : svLine) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    *pstrLine = std::string(svLine);
    return true;
}

// An encrypted private key in PEM: the traditional form ("Proc-Type: 4,ENCRYPTED")
// or PKCS#8 ("BEGIN ENCRYPTED PRIVATE KEY").
bool IsEncryptedKey(const std::string &strText)
{
    return strText.find("Proc-Type: 4,ENCRYPTED") != std::string::npos ||
           strText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos;
}

bool LooksLikeDeviceKeyFile(const std::string &strText)
{
    std::string_view sv(strText);
    std::string strN;
    std::string strE;
    return DeviceKeyLine(&sv, &strN) && DeviceKeyLine(&sv, &strE);
}

}  // namespace

PKG_KEY_S::PKG_KEY_S()
{
    mbedtls_pk_init(&stPk);
    mbedtls_entropy_init(&stEntropy);
    mbedtls_ctr_drbg_init(&stDrbg);
}

PKG_KEY_S::~PKG_KEY_S()
{
    mbedtls_ctr_drbg_free(&stDrbg);
    mbedtls_entropy_free(&stEntropy);
    mbedtls_pk_free(&stPk);
}

int PKG_CheckKeyArgs(const char *pszCommand, const PKG_KEY_ARGS_S &stArgs)
{
    int lSources = (stArgs.pszPassFile != nullptr) + (stArgs.pszPassEnv != nullptr) + (stArgs.pszPassFd != nullptr);
    if (lSources > 1) {
        return PKG_Fail("%s: give the passphrase with one of --pass, --pass-env and --pass-fd, not both", pszCommand);
    }
    if (stArgs.pszKey == nullptr && stArgs.pszEcKey == nullptr && lSources > 0) {
        return PKG_Fail("%s: --pass, --pass-env and --pass-fd go with --key or --ec-key", pszCommand);
    }
    if (stArgs.pszKey == nullptr && stArgs.bAllowWeak) {
        return PKG_Fail("%s: --allow-weak-key goes with --key", pszCommand);
    }
    return 0;
}

int PKG_LoadKey(const PKG_KEY_ARGS_S &stArgs, bool bNeedPrivate, PKG_KEY_S *pstKey, PKG_KEY_KIND_E eKind)
{
    const char *pszKey = stArgs.pszKey;
    Secret stText;  // a private key: wiped when done
    std::string &strText = stText.str;
    int lRet = ReadSmallFile(pszKey, "key", KEY_FILE_LIMIT, false, &strText);
    if (lRet != 0) {
        return lRet;
    }
    Secret stPass;
    std::string strSource;
    lRet = ReadPassphrase(stArgs, &stPass, &strSource);
    if (lRet != 0) {
        return lRet;
    }
    // The PEM parser wants the terminating NUL counted.
    const unsigned char *pucText = reinterpret_cast<const unsigned char *>(strText.c_str());
    // Without a passphrase the library says whether the key needs one.
    const unsigned char *pucPass =
        stPass.str.empty() ? nullptr : reinterpret_cast<const unsigned char *>(stPass.str.data());
    // Seeded first: signing uses the generator, and so does the 3.x key parser.
    const char *pszPers = "update-pkg";
    lRet = mbedtls_ctr_drbg_seed(&pstKey->stDrbg, mbedtls_entropy_func, &pstKey->stEntropy,
                                 reinterpret_cast<const unsigned char *>(pszPers), strlen(pszPers));
    if (lRet != 0) {
        return PKG_Fail("cannot seed the random generator (%s)", LibraryError(lRet).c_str());
    }
    lRet = ParseKey(pstKey, pucText, strText.size() + 1, pucPass, stPass.str.size());
    pstKey->bPrivate = lRet == 0;
    if (lRet == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
        return PKG_Fail("%s: the private key is encrypted; give its passphrase with --pass FILE or --pass-env NAME",
                        pszKey);
    }
    if (lRet == MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE || lRet == MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE) {
        return PKG_Fail("%s: encrypted in a form mbed TLS cannot read (PKCS#8 with AES); convert it: "
                        "openssl rsa -in KEY -aes256 -traditional -out NEW.pem",
                        pszKey);
    }
    // A wrong passphrase is only caught by the padding check, which about one wrong
    // passphrase in a hundred passes (the 3.x library checks nothing else); the key
    // parser then fails on what came out. An encrypted key that a given passphrase
    // turns into no key was not decrypted by it, whatever the parser's error.
    if (lRet == MBEDTLS_ERR_PK_PASSWORD_MISMATCH || (lRet != 0 && lRet != MBEDTLS_ERR_PEM_FEATURE_UNAVAILABLE &&
                                                  lRet != MBEDTLS_ERR_PEM_UNKNOWN_ENC_ALG && pucPass != nullptr &&
                                                  IsEncryptedKey(strText))) {
        return PKG_Fail("%s: the passphrase from %s does not decrypt the key", pszKey, strSource.c_str());
    }
    if (lRet != 0) {
        mbedtls_pk_free(&pstKey->stPk);
        mbedtls_pk_init(&pstKey->stPk);
        int lPubRet = mbedtls_pk_parse_public_key(&pstKey->stPk, pucText, strText.size() + 1);
        if (lPubRet == 0 && bNeedPrivate) {
            return PKG_Fail("%s: a public key; signing needs the private key", pszKey);
        }
        if (lPubRet != 0) {
            if (LooksLikeDeviceKeyFile(strText)) {
                return PKG_Fail("%s: a device key file (two hexadecimal lines), not a PEM key", pszKey);
            }
            return PKG_Fail("%s: not a PEM or DER key (%s)", pszKey, LibraryError(lRet).c_str());
        }
    }
    bool bRsa = mbedtls_pk_get_type(&pstKey->stPk) == MBEDTLS_PK_RSA;
    if (eKind == PKG_KEY_P256 || (eKind == PKG_KEY_ANY && !bRsa)) {
        if (!PKG_KeyIsP256(*pstKey)) {
            return PKG_Fail("%s: a %zu-bit %s key; the ordered signature takes a P-256 (prime256v1) key", pszKey,
                            mbedtls_pk_get_bitlen(&pstKey->stPk), mbedtls_pk_get_name(&pstKey->stPk));
        }
        return 0;
    }
    if (!bRsa) {
        return PKG_Fail("%s: an %s key; the package signature takes RSA (a P-256 key goes with --ec-key)", pszKey,
                        mbedtls_pk_get_name(&pstKey->stPk));
    }
    size_t ulBytes = mbedtls_pk_get_len(&pstKey->stPk);
    size_t ulBits = mbedtls_pk_get_bitlen(&pstKey->stPk);
    if (ulBytes > UPDATE_RSA_MAX_BYTES) {
        return PKG_Fail("%s: a %zu-bit key; the signature area holds signatures of keys up to %d bits", pszKey,
                        ulBits, UPDATE_RSA_MAX_BYTES * 8);
    }
    if (ulBytes < RSA_MIN_BYTES) {
        return PKG_Fail("%s: a %zu-bit key is too small to sign the %d-byte digest", pszKey, ulBits,
                        UPDATE_DIGEST_SIZE);
    }
    if (!bNeedPrivate) {
        return 0;
    }
    if (ulBits < PKG_MIN_STRONG_KEY_BITS && !stArgs.bAllowWeak) {
        return PKG_Fail("%s: a %zu-bit key is weak; use one of at least %zu bits (or --allow-weak-key for tests)",
                        pszKey, ulBits, PKG_MIN_STRONG_KEY_BITS);
    }
    return 0;
}

bool PKG_KeyIsP256(const PKG_KEY_S &stKey)
{
    return mbedtls_pk_get_type(&stKey.stPk) == MBEDTLS_PK_ECKEY &&
           mbedtls_pk_ec(stKey.stPk)->MBEDTLS_PRIVATE(grp).id == MBEDTLS_ECP_DP_SECP256R1;
}

int PKG_LoadSigningKeys(const PKG_KEY_ARGS_S &stArgs, PKG_KEY_S *pstRsa, PKG_KEY_S *pstP256)
{
    int lRet = stArgs.pszKey != nullptr ? PKG_LoadKey(stArgs, true, pstRsa, PKG_KEY_RSA) : 0;
    if (lRet == 0 && stArgs.pszEcKey != nullptr) {
        PKG_KEY_ARGS_S stEcArgs = stArgs;
        stEcArgs.pszKey = stArgs.pszEcKey;
        lRet = PKG_LoadKey(stEcArgs, true, pstP256, PKG_KEY_P256);
    }
    return lRet;
}

std::string PKG_SigningKeysText(const PKG_KEY_ARGS_S &stArgs, const PKG_KEY_S &stRsa)
{
    std::string strRsa = stArgs.pszKey != nullptr ? PKG_Format("a %zu-bit key", PKG_KeyBits(stRsa)) : "";
    std::string strP256 = stArgs.pszEcKey != nullptr ? "a P-256 key" : "";
    return strRsa + (!strRsa.empty() && !strP256.empty() ? " and " : "") + strP256;
}

PKG_SIG_FORMS_S PKG_SigForms(const unsigned char *pucDigSig)
{
    auto AnySet = [](const unsigned char *p, size_t n) {
        return std::any_of(p, p + n, [](unsigned char c) { return c != 0; });
    };
    UPDATE_ORDERED_SIG_S stSig;
    PKG_SIG_FORMS_S stForms;
    stForms.bTrailer = UPDATE_ParseOrderedSig(pucDigSig, &stSig) != ORDERED_SIG_ABSENT;
    stForms.bLongRsa = !stForms.bTrailer && AnySet(pucDigSig + ORDERED_SIG_IN_AREA, ORDERED_SIG_TRAILER_SIZE);
    stForms.bRsa = stForms.bLongRsa || AnySet(pucDigSig, ORDERED_SIG_IN_AREA);
    return stForms;
}

namespace {

// The RSA block (PKCS#1 v1.5 type 1 around the raw digest, no DigestInfo) into pucSig.
int SignRsa(const UPDATE_PASS_S &stPass, const char *pszName, PKG_KEY_S *pstKey, unsigned char *pucSig, size_t ulSize,
            size_t *pulLen)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    int lRet = mbedtls_pk_sign(&pstKey->stPk, MBEDTLS_MD_NONE, stPass.aucDigest, sizeof(stPass.aucDigest), pucSig,
                               ulSize, pulLen, mbedtls_ctr_drbg_random, &pstKey->stDrbg);
#else
    (void)ulSize;
    int lRet = mbedtls_pk_sign(&pstKey->stPk, MBEDTLS_MD_NONE, stPass.aucDigest, sizeof(stPass.aucDigest), pucSig,
                               pulLen, mbedtls_ctr_drbg_random, &pstKey->stDrbg);
#endif
    if (lRet != 0 || *pulLen > IMAGE_DIGSIG_SIZE) {
        return PKG_Fail("%s: signing failed (%s)", pszName, LibraryError(lRet).c_str());
    }
    return 0;
}

// The ordered signature into the trailer of the area: ECDSA over the ordered digest as
// the hash value, deterministic (RFC 6979 with SHA-256), so signing is reproducible.
int SignP256(const UPDATE_PASS_S &stPass, const char *pszName, PKG_KEY_S *pstKey, unsigned char *pucArea)
{
    unsigned char aucDigest[ORDERED_SIG_HASH_SIZE];
    if (UPDATE_PassOrderedDigest(&stPass, aucDigest) != 0) {
        return PKG_Fail("%s: cannot count the ordered digest", pszName);
    }
    unsigned char aucDer[MBEDTLS_ECDSA_MAX_LEN] = {};
    size_t ulLen = 0;
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    int lRet = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(pstKey->stPk), MBEDTLS_MD_SHA256, aucDigest,
                                             sizeof(aucDigest), aucDer, sizeof(aucDer), &ulLen,
                                             mbedtls_ctr_drbg_random, &pstKey->stDrbg);
#else
    int lRet = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(pstKey->stPk), MBEDTLS_MD_SHA256, aucDigest,
                                             sizeof(aucDigest), aucDer, &ulLen, mbedtls_ctr_drbg_random,
                                             &pstKey->stDrbg);
#endif
    if (lRet != 0 || UPDATE_BuildOrderedSig(aucDer, ulLen, pucArea) != 0) {
        return PKG_Fail("%s: signing with the P-256 key failed (%s)", pszName, LibraryError(lRet).c_str());
    }
    return 0;
}

}  // namespace

int PKG_SignFd(int fd, const char *pszName, PKG_KEY_S *pstRsa, PKG_KEY_S *pstP256, const UPDATE_PASS_S *pstPass)
{
    // Both digests read the area as zeros: the signature of one does not enter the other.
    UPDATE_PASS_S stOwnPass;
    if (pstPass == nullptr) {
        stOwnPass.bDigest = true;
        if (UPDATE_ReadPass(fd, &stOwnPass) != 0) {
            return PKG_Fail("%s: cannot read the package to count its digest: %s", pszName, strerror(errno));
        }
        pstPass = &stOwnPass;
    }
    unsigned char aucArea[IMAGE_DIGSIG_SIZE] = {};
    if (pread(fd, aucArea, sizeof(aucArea), IMAGE_DIGSIG_OFFSET) != static_cast<ssize_t>(sizeof(aucArea))) {
        return PKG_Fail("%s: cannot read the signature area: %s", pszName, strerror(errno));
    }
    PKG_SIG_FORMS_S stForms = PKG_SigForms(aucArea);
    if (pstRsa != nullptr) {
        unsigned char aucSig[MBEDTLS_PK_SIGNATURE_MAX_SIZE] = {};
        size_t ulSigLen = 0;
        int lRet = SignRsa(*pstPass, pszName, pstRsa, aucSig, sizeof(aucSig), &ulSigLen);
        if (lRet != 0) {
            return lRet;
        }
        bool bKeepTrailer = pstP256 == nullptr && stForms.bTrailer;
        if (ulSigLen > ORDERED_SIG_RSA_MAX_BYTES && (pstP256 != nullptr || bKeepTrailer)) {
            return PKG_Fail("%s: the signature of a %zu-bit RSA key runs into the ordered signature's bytes at %zu; "
                            "only RSA keys of up to %zu bits leave room for both",
                            pszName, PKG_KeyBits(*pstRsa), ORDERED_SIG_TRAILER_OFFSET,
                            ORDERED_SIG_RSA_MAX_BYTES * 8);
        }
        memset(aucArea, 0, bKeepTrailer ? ORDERED_SIG_IN_AREA : sizeof(aucArea));
        memcpy(aucArea, aucSig, ulSigLen);
    } else if (pstP256 != nullptr && stForms.bLongRsa) {
        return PKG_Fail("%s: signed with an RSA key over %zu bits, whose signature fills the ordered signature's "
                        "bytes; sign it again with both keys (--key and --ec-key, --force), the RSA key of at most "
                        "%zu bits",
                        pszName, ORDERED_SIG_RSA_MAX_BYTES * 8, ORDERED_SIG_RSA_MAX_BYTES * 8);
    }
    if (pstP256 != nullptr) {
        int lRet = SignP256(*pstPass, pszName, pstP256, aucArea);
        if (lRet != 0) {
            return lRet;
        }
    }
    if (pwrite(fd, aucArea, sizeof(aucArea), IMAGE_DIGSIG_OFFSET) != static_cast<ssize_t>(sizeof(aucArea)) ||
        fsync(fd) != 0) {
        return PKG_Fail("%s: cannot write the signature: %s", pszName, strerror(errno));
    }
    return 0;
}

size_t PKG_KeyBits(const PKG_KEY_S &stKey)
{
    return mbedtls_pk_get_bitlen(&stKey.stPk);
}

int PKG_PrintDeviceKey(const PKG_KEY_S &stKey, const char *pszName)
{
    if (PKG_KeyIsP256(stKey)) {
        unsigned char aucPem[1024] = {};
        int lRet = mbedtls_pk_write_pubkey_pem(const_cast<mbedtls_pk_context *>(&stKey.stPk), aucPem, sizeof(aucPem));
        if (lRet != 0) {
            return PKG_Fail("%s: cannot export the public key (%s)", pszName, LibraryError(lRet).c_str());
        }
        fputs(reinterpret_cast<const char *>(aucPem), PKG_Out());
        return 0;
    }
    mbedtls_mpi stN;
    mbedtls_mpi stE;
    mbedtls_mpi_init(&stN);
    mbedtls_mpi_init(&stE);
    char szN[2 * UPDATE_RSA_MAX_BYTES + 16];
    char szE[2 * UPDATE_RSA_MAX_BYTES + 16];
    size_t ulLen = 0;
    int lRet = mbedtls_rsa_export(mbedtls_pk_rsa(stKey.stPk), &stN, nullptr, nullptr, nullptr, &stE);
    if (lRet == 0) {
        lRet = mbedtls_mpi_write_string(&stN, 16, szN, sizeof(szN), &ulLen);
    }
    if (lRet == 0) {
        lRet = mbedtls_mpi_write_string(&stE, 16, szE, sizeof(szE), &ulLen);
    }
    mbedtls_mpi_free(&stN);
    mbedtls_mpi_free(&stE);
    if (lRet != 0) {
        return PKG_Fail("%s: cannot export the public key (%s)", pszName, LibraryError(lRet).c_str());
    }
    fprintf(PKG_Out(), "%s\n%s\n", szN, szE);
    return 0;
}

int PKG_CheckDeviceKeyFile(const char *pszPath)
{
    std::string strText;
    int lRet = ReadSmallFile(pszPath, "device key file", KEY_FILE_LIMIT, false, &strText);
    if (lRet != 0) {
        return lRet;
    }
    if (strText.find("-----BEGIN") != std::string::npos) {
        return PKG_Fail("%s: a PEM key; --pub-key takes the device key file (update-pkg pubkey --key %s makes it)",
                        pszPath, pszPath);
    }
    std::string_view sv(strText);
    std::string astrLine[2];
    for (int i = 0; i < 2; ++i) {
        if (!DeviceKeyLine(&sv, &astrLine[i])) {
            return PKG_Fail("%s: line %d is not a hexadecimal number (the device key file holds N, then E)", pszPath,
                            i + 1);
        }
    }
    mbedtls_mpi stN;
    mbedtls_mpi stE;
    mbedtls_mpi_init(&stN);
    mbedtls_mpi_init(&stE);
    mbedtls_rsa_context stRsa;
    RsaInit(&stRsa);
    size_t ulBits = 0;
    lRet = mbedtls_mpi_read_string(&stN, 16, astrLine[0].c_str());
    if (lRet == 0) {
        lRet = mbedtls_mpi_read_string(&stE, 16, astrLine[1].c_str());
    }
    if (lRet == 0) {
        ulBits = mbedtls_mpi_bitlen(&stN);
        if (ulBits <= static_cast<size_t>(UPDATE_RSA_MAX_BYTES) * 8) {
            lRet = mbedtls_rsa_import(&stRsa, &stN, nullptr, nullptr, nullptr, &stE);
            if (lRet == 0) {
                lRet = mbedtls_rsa_complete(&stRsa);
            }
            if (lRet == 0) {
                lRet = mbedtls_rsa_check_pubkey(&stRsa);
            }
        }
    }
    mbedtls_rsa_free(&stRsa);
    mbedtls_mpi_free(&stN);
    mbedtls_mpi_free(&stE);
    if (ulBits > static_cast<size_t>(UPDATE_RSA_MAX_BYTES) * 8) {
        return PKG_Fail("%s: a %zu-bit modulus; devices take keys of up to %d bits", pszPath, ulBits,
                        UPDATE_RSA_MAX_BYTES * 8);
    }
    if (lRet != 0) {
        return PKG_Fail("%s: not a usable RSA public key (%s)", pszPath, LibraryError(lRet).c_str());
    }
    return 0;
}
