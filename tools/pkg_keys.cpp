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
#include "pkg_sign_command.h"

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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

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
// come through a pipe); opening never waits for a FIFO's writer. Messages name the file
// as pszShown (its path unless given).
int ReadSmallFile(const char *pszPath, const char *pszWhat, size_t ulLimit, bool bAnyKind, std::string *pstrOut,
                  const char *pszShown = nullptr)
{
    const char *pszName = pszShown != nullptr ? pszShown : pszPath;
    UniqueFd fd(open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return PKG_Fail("%s: cannot open the %s: %s", pszName, pszWhat, strerror(errno));
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return PKG_Fail("%s: %s", pszName, strerror(errno));
    }
    if (S_ISDIR(st.st_mode) || (!bAnyKind && !S_ISREG(st.st_mode))) {
        return PKG_Fail("%s: %s, not a %s", pszName, FileKind(st.st_mode), pszWhat);
    }
    if (!S_ISREG(st.st_mode)) {
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
    pstrOut->assign(ulLimit + 1, '\0');
    long lRead = UPDATE_ReadFull(fd.get(), &(*pstrOut)[0], ulLimit + 1);
    if (lRead < 0) {
        return PKG_Fail("%s: cannot read the %s: %s", pszName, pszWhat, strerror(errno));
    }
    if (static_cast<size_t>(lRead) > ulLimit) {
        return PKG_Fail("%s: too large for a %s", pszName, pszWhat);
    }
    pstrOut->resize(static_cast<size_t>(lRead));
    if (pstrOut->empty()) {
        return PKG_Fail("%s: empty file, not a %s", pszName, pszWhat);
    }
    return 0;
}

// Where the passphrase comes from: the options, with --pass's forms (OpenSSL's) taken
// apart. A value given with --pass is never shown in a message about a source that
// cannot be used: a passphrase typed where a path belongs would land in a log.
struct PASS_SOURCE_S {
    enum { NONE, FILE, ENV, FD, TEXT } eKind = NONE;
    std::string_view svValue;  // the path, the variable's name, the number, the text
    std::string strShown;      // the source as messages name it before it was used
    bool bHidden = false;      // strShown leaves the value out
};

void PassSource(const PKG_KEY_ARGS_S &stArgs, PASS_SOURCE_S *pstSource)
{
    if (stArgs.pszPassEnv != nullptr) {
        *pstSource = {PASS_SOURCE_S::ENV, stArgs.pszPassEnv, std::string("--pass-env ") + stArgs.pszPassEnv};
        return;
    }
    if (stArgs.pszPassFd != nullptr) {
        *pstSource = {PASS_SOURCE_S::FD, stArgs.pszPassFd,
                      std::string("--pass-fd ") + PKG_Printable(stArgs.pszPassFd)};
        return;
    }
    if (stArgs.pszPassFile == nullptr) {
        return;
    }
    std::string_view sv(stArgs.pszPassFile);
    constexpr struct {
        const char *pszPrefix;
        decltype(PASS_SOURCE_S::eKind) eKind;
    } FORMS[] = {
        {"file:", PASS_SOURCE_S::FILE},
        {"env:", PASS_SOURCE_S::ENV},
        {"fd:", PASS_SOURCE_S::FD},
        {"pass:", PASS_SOURCE_S::TEXT},
    };
    if (sv == "-" || sv == "stdin") {
        *pstSource = {PASS_SOURCE_S::FD, "0", "standard input"};
        return;
    }
    for (const auto &stForm : FORMS) {
        std::string_view svPrefix(stForm.pszPrefix);
        if (sv.substr(0, svPrefix.size()) == svPrefix) {
            *pstSource = {stForm.eKind, sv.substr(svPrefix.size()), "--pass " + std::string(svPrefix) + "...", true};
            return;
        }
    }
    *pstSource = {PASS_SOURCE_S::FILE, sv, "--pass", true};
}

// The first line of a descriptor, read a byte at a time so nothing past it is taken from
// a descriptor the caller may go on using, and without waiting for the writer to close
// it; without its line end.
int ReadLineFd(int fd, const std::string &strSource, Secret *pstPass)
{
    pstPass->str.clear();
    pstPass->str.reserve(PASS_LIMIT + 1);  // never moved: the wipe reaches every copy
    for (;;) {
        char c;
        ssize_t lRead = read(fd, &c, 1);
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead < 0) {
            return PKG_Fail("%s: cannot read the passphrase: %s", strSource.c_str(), strerror(errno));
        }
        if (lRead == 0 || c == '\n') {
            break;
        }
        if (pstPass->str.size() >= PASS_LIMIT) {
            return PKG_Fail("%s: the passphrase is too long", strSource.c_str());
        }
        pstPass->str += c;
    }
    return 0;
}

// The passphrase of a descriptor (--pass -, stdin, fd:N, --pass-fd N).
int ReadPassphraseFd(const PASS_SOURCE_S &stSource, Secret *pstPass, std::string *pstrSource)
{
    unsigned int ulFd = 0;
    if (!PKG_ParseU32(stSource.svValue, &ulFd) || ulFd > INT32_MAX) {
        return PKG_Fail("%s: not a descriptor number", stSource.strShown.c_str());
    }
    *pstrSource = ulFd == STDIN_FILENO ? std::string("standard input") : PKG_Format("descriptor %u", ulFd);
    int fd = static_cast<int>(ulFd);
    if (fcntl(fd, F_GETFD) < 0) {
        return PKG_Fail("%s: not open: %s", stSource.bHidden ? stSource.strShown.c_str() : pstrSource->c_str(),
                        strerror(errno));
    }
    return ReadLineFd(fd, *pstrSource, pstPass);
}

// Restores the terminal when the prompt is interrupted; the signal then does what it
// would have done. (A stop, Ctrl-Z, is left to the shell, which keeps a stopped job's
// terminal settings.)
struct termios g_stTermSaved;
void RestoreTerminal(int lSignal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_stTermSaved);
    signal(lSignal, SIG_DFL);
    raise(lSignal);
}

// Asks for the passphrase of pszKey on the terminal of standard input, not echoed.
int AskPassphrase(const char *pszKey, Secret *pstPass)
{
    struct termios stTerm;
    if (tcgetattr(STDIN_FILENO, &stTerm) != 0) {
        return PKG_Fail("%s: the private key is encrypted, and the terminal cannot be set: %s", pszKey,
                        strerror(errno));
    }
    g_stTermSaved = stTerm;
    constexpr int SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    struct sigaction astOld[sizeof(SIGNALS) / sizeof(SIGNALS[0])];
    struct sigaction stRestore = {};
    stRestore.sa_handler = RestoreTerminal;
    sigemptyset(&stRestore.sa_mask);
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        sigaction(SIGNALS[i], &stRestore, &astOld[i]);
        if (astOld[i].sa_handler == SIG_IGN) {
            sigaction(SIGNALS[i], &astOld[i], nullptr);  // ignored it stays
        }
    }
    // Echo off before the prompt shows: nothing typed after it is echoed.
    stTerm.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    int lRet = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &stTerm) != 0) {
        lRet = PKG_Fail("%s: cannot turn the terminal's echo off: %s", pszKey, strerror(errno));
    } else {
        fprintf(stderr, "Passphrase for %s: ", PKG_Printable(pszKey).c_str());
        fflush(stderr);
        lRet = ReadLineFd(STDIN_FILENO, "the terminal", pstPass);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_stTermSaved);
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        sigaction(SIGNALS[i], &astOld[i], nullptr);
    }
    if (lRet == 0) {
        fputc('\n', stderr);  // the line end typed was not echoed
    }
    if (lRet == 0 && pstPass->str.empty()) {
        return PKG_Fail("%s: no passphrase typed", pszKey);
    }
    return lRet;
}

int ReadPassphrase(const PKG_KEY_ARGS_S &stArgs, Secret *pstPass, std::string *pstrSource)
{
    PASS_SOURCE_S stSource;
    PassSource(stArgs, &stSource);
    if (stSource.eKind == PASS_SOURCE_S::NONE) {
        return 0;
    }
    int lRet = 0;
    if (stSource.eKind == PASS_SOURCE_S::ENV) {
        std::string strName(stSource.svValue);
        const char *pszValue = getenv(strName.c_str());
        if (pszValue == nullptr) {
            return PKG_Fail("%s: the environment variable is not set", stSource.strShown.c_str());
        }
        *pstrSource = "$" + strName;
        pstPass->str = pszValue;
        if (pstPass->str.empty()) {
            return PKG_Fail("%s: the passphrase is empty", stSource.strShown.c_str());
        }
        return 0;
    }
    if (stSource.eKind == PASS_SOURCE_S::TEXT) {
        *pstrSource = "--pass pass:";
        pstPass->str = std::string(stSource.svValue);
        if (pstPass->str.empty()) {
            return PKG_Fail("%s: the passphrase is empty", stSource.strShown.c_str());
        }
        return 0;
    }
    // A descriptor gives its line once: a second key of the run takes the same line.
    static Secret s_stFdPass;
    static std::string s_strFdSource;
    bool bFd = stSource.eKind == PASS_SOURCE_S::FD;
    if (bFd && !s_strFdSource.empty()) {
        pstPass->str = s_stFdPass.str;
        *pstrSource = s_strFdSource;
        return 0;
    }
    if (bFd) {
        lRet = ReadPassphraseFd(stSource, pstPass, pstrSource);
    } else {
        std::string strPath(stSource.svValue);
        lRet = ReadSmallFile(strPath.c_str(), "passphrase file", PASS_LIMIT, true, &pstPass->str,
                             stSource.strShown.c_str());
        *pstrSource = strPath;  // read: a path, not a phrase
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

// Whether an encrypted PKCS#8 key is an EC key. Its algorithm lies inside the encrypted
// part, but its size tells: an EC key of any common curve takes under 400 bytes of DER,
// an RSA key of 1024 bits or more over 600.
bool EncryptedKeyLooksEc(const std::string &strText)
{
    constexpr const char BEGIN[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    constexpr size_t EC_DER_LIMIT = 500;
    size_t ulBegin = strText.find(BEGIN);
    if (ulBegin == std::string::npos) {
        return strText.size() < EC_DER_LIMIT;  // DER as it stands
    }
    size_t ulEnd = strText.find("-----END", ulBegin + sizeof(BEGIN) - 1);
    std::string_view svBody(strText);
    svBody = svBody.substr(ulBegin + sizeof(BEGIN) - 1, ulEnd == std::string::npos ? std::string::npos
                                                                                    : ulEnd - ulBegin - sizeof(BEGIN) + 1);
    size_t ulChars = static_cast<size_t>(std::count_if(svBody.begin(), svBody.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }));
    return ulChars * 3 / 4 < EC_DER_LIMIT;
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
    if (!PKG_SignsRsa(stArgs) && stArgs.bAllowWeak) {
        return PKG_Fail("%s: --allow-weak-key goes with --key or --sign-command", pszCommand);
    }
    // One way to sign each form, and a command's signature is always checked.
    const struct {
        const char *pszKeyOpt;
        const char *pszCmdOpt;
        const char *pszPubOpt;
        const char *pszKey;
        const char *pszCmd;
        const char *pszPub;
    } FORMS[] = {
        {"--key", "--sign-command", "--pub-key DEVICE.pub", stArgs.pszKey, stArgs.pszSignCommand, stArgs.pszPubKey},
        {"--ec-key", "--ec-sign-command", "--pub-key-p256 P256.pub", stArgs.pszEcKey, stArgs.pszEcSignCommand,
         stArgs.pszPubKeyP256},
    };
    for (const auto &stForm : FORMS) {
        if (stForm.pszKey != nullptr && stForm.pszCmd != nullptr) {
            return PKG_Fail("%s: give %s or %s, not both", pszCommand, stForm.pszKeyOpt, stForm.pszCmdOpt);
        }
        if (stForm.pszCmd != nullptr && stForm.pszPub == nullptr) {
            return PKG_Fail("%s: %s needs %s, the public key its signature is checked with", pszCommand,
                            stForm.pszCmdOpt, stForm.pszPubOpt);
        }
        if (stForm.pszPub != nullptr && stForm.pszKey == nullptr && stForm.pszCmd == nullptr) {
            return PKG_Fail("%s: %s goes with %s or %s", pszCommand, stForm.pszPubOpt, stForm.pszCmdOpt,
                            stForm.pszKeyOpt);
        }
    }
    return 0;
}

void PKG_KeyFiles(const PKG_KEY_ARGS_S &stArgs, const char *apszFiles[PKG_KEY_FILES])
{
    PASS_SOURCE_S stSource;
    PassSource(stArgs, &stSource);
    apszFiles[0] = stArgs.pszKey;
    apszFiles[1] = stArgs.pszEcKey;
    // A path is the end of the --pass value, so it ends where the value does.
    apszFiles[2] = stSource.eKind == PASS_SOURCE_S::FILE ? stSource.svValue.data() : nullptr;
    apszFiles[3] = stArgs.pszPubKey;
    apszFiles[4] = stArgs.pszPubKeyP256;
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
    if (lRet == MBEDTLS_ERR_PK_PASSWORD_REQUIRED && strSource.empty() && isatty(STDIN_FILENO)) {
        // No passphrase option: asked for once on the terminal.
        lRet = AskPassphrase(pszKey, &stPass);
        if (lRet != 0) {
            return lRet;
        }
        strSource = "the terminal";
        pucPass = reinterpret_cast<const unsigned char *>(stPass.str.data());
        mbedtls_pk_free(&pstKey->stPk);
        mbedtls_pk_init(&pstKey->stPk);
        lRet = ParseKey(pstKey, pucText, strText.size() + 1, pucPass, stPass.str.size());
    }
    pstKey->bPrivate = lRet == 0;
    if (lRet == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
        return PKG_Fail("%s: the private key is encrypted; give its passphrase with --pass FILE or --pass-env NAME",
                        pszKey);
    }
    if (lRet == MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE || lRet == MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE) {
        return PKG_Fail("%s: encrypted in a form mbed TLS cannot read (PKCS#8 with AES); convert it: %s", pszKey,
                        EncryptedKeyLooksEc(strText) ? "openssl ec -in KEY -aes256 -out NEW.pem"
                                                     : "openssl rsa -in KEY -aes256 -traditional -out NEW.pem");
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

int PKG_LoadSigning(const PKG_KEY_ARGS_S &stArgs, PKG_SIGNING_S *pstSigning)
{
    pstSigning->pstArgs = &stArgs;
    // The public keys first: they ask for nothing.
    if (stArgs.pszPubKey != nullptr) {
        int lRet = PKG_CheckDeviceKeyFile(stArgs.pszPubKey, &pstSigning->ulRsaBits);
        if (lRet != 0) {
            return lRet;
        }
        size_t ulBits = pstSigning->ulRsaBits;
        if (ulBits < RSA_MIN_BYTES * 8) {
            return PKG_Fail("%s: a %zu-bit key is too small to sign the %d-byte digest", stArgs.pszPubKey, ulBits,
                            UPDATE_DIGEST_SIZE);
        }
        if (stArgs.pszSignCommand != nullptr && ulBits < PKG_MIN_STRONG_KEY_BITS && !stArgs.bAllowWeak) {
            return PKG_Fail("%s: a %zu-bit key is weak; use one of at least %zu bits (or --allow-weak-key for tests)",
                            stArgs.pszPubKey, ulBits, PKG_MIN_STRONG_KEY_BITS);
        }
    }
    if (stArgs.pszPubKeyP256 != nullptr) {
        const char *pszWhy = nullptr;
        pstSigning->pstP256Pub = UPDATE_P256ReadPublicKey(stArgs.pszPubKeyP256, &pszWhy);
        if (!pstSigning->pstP256Pub) {
            return PKG_Fail("%s: %s (--pub-key-p256 takes the device's PEM key; update-pkg pubkey --key P256.pem "
                            "makes it)",
                            stArgs.pszPubKeyP256, pszWhy);
        }
    }
    if (stArgs.pszKey != nullptr) {
        int lRet = PKG_LoadKey(stArgs, true, &pstSigning->stRsa, PKG_KEY_RSA);
        if (lRet != 0) {
            return lRet;
        }
        size_t ulKeyBits = PKG_KeyBits(pstSigning->stRsa);
        if (stArgs.pszPubKey != nullptr && ulKeyBits != pstSigning->ulRsaBits) {
            return PKG_Fail("%s: a %zu-bit key, and the key of --pub-key %s has %zu bits: not its public key",
                            stArgs.pszKey, ulKeyBits, stArgs.pszPubKey, pstSigning->ulRsaBits);
        }
        pstSigning->ulRsaBits = ulKeyBits;
    }
    if (stArgs.pszEcKey != nullptr) {
        PKG_KEY_ARGS_S stEcArgs = stArgs;
        stEcArgs.pszKey = stArgs.pszEcKey;
        return PKG_LoadKey(stEcArgs, true, &pstSigning->stP256, PKG_KEY_P256);
    }
    return 0;
}

std::string PKG_SigningText(const PKG_SIGNING_S &stSigning)
{
    const PKG_KEY_ARGS_S &stArgs = *stSigning.pstArgs;
    std::string strRsa = PKG_SignsRsa(stArgs) ? PKG_Format("a %zu-bit key", stSigning.ulRsaBits) : "";
    if (stArgs.pszSignCommand != nullptr) {
        strRsa += " through --sign-command";
    }
    std::string strP256 = PKG_SignsP256(stArgs) ? "a P-256 key" : "";
    if (stArgs.pszEcSignCommand != nullptr) {
        strP256 += " through --ec-sign-command";
    }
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

// The ordered signature: ECDSA over the ordered digest as the hash value, deterministic
// (RFC 6979 with SHA-256), so signing is reproducible. The DER into pucDer.
int SignP256(const unsigned char *pucDigest, const char *pszName, PKG_KEY_S *pstKey, unsigned char *pucDer,
             size_t ulSize, size_t *pulLen)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    int lRet = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(pstKey->stPk), MBEDTLS_MD_SHA256, pucDigest,
                                             ORDERED_SIG_HASH_SIZE, pucDer, ulSize, pulLen, mbedtls_ctr_drbg_random,
                                             &pstKey->stDrbg);
#else
    (void)ulSize;
    int lRet = mbedtls_ecdsa_write_signature(mbedtls_pk_ec(pstKey->stPk), MBEDTLS_MD_SHA256, pucDigest,
                                             ORDERED_SIG_HASH_SIZE, pucDer, pulLen, mbedtls_ctr_drbg_random,
                                             &pstKey->stDrbg);
#endif
    if (lRet != 0) {
        return PKG_Fail("%s: signing with the P-256 key failed (%s)", pszName, LibraryError(lRet).c_str());
    }
    return 0;
}

// The RSA block of the package digest, from the key or the command, checked with
// --pub-key when given.
int RsaSignature(const UPDATE_PASS_S &stPass, const char *pszName, PKG_SIGNING_S *pstSigning,
                 unsigned char *pucSig, size_t ulSize, size_t *pulLen)
{
    const PKG_KEY_ARGS_S &stArgs = *pstSigning->pstArgs;
    size_t ulKeyBytes = (pstSigning->ulRsaBits + 7) / 8;
    if (stArgs.pszSignCommand != nullptr) {
        std::vector<unsigned char> sig;
        int lRet = PKG_RunSignCommand("--sign-command", stArgs.pszSignCommand, stPass.aucDigest,
                                      sizeof(stPass.aucDigest), IMAGE_DIGSIG_SIZE, &sig);
        if (lRet != 0) {
            return lRet;
        }
        if (sig.size() != ulKeyBytes) {
            return PKG_Fail("--sign-command: the command printed %zu bytes; the signature of the %zu-bit key of %s "
                            "has %zu; not signed",
                            sig.size(), pstSigning->ulRsaBits, stArgs.pszPubKey, ulKeyBytes);
        }
        memcpy(pucSig, sig.data(), sig.size());
        *pulLen = sig.size();
    } else {
        int lRet = SignRsa(stPass, pszName, &pstSigning->stRsa, pucSig, ulSize, pulLen);
        if (lRet != 0) {
            return lRet;
        }
    }
    if (stArgs.pszPubKey == nullptr) {
        return 0;
    }
    // The device's own check: the key file opens the block and the payload is the digest.
    unsigned char aucArea[IMAGE_DIGSIG_SIZE] = {};
    unsigned char aucPayload[UPDATE_DIGEST_SIZE];
    memcpy(aucArea, pucSig, *pulLen);
    if (*pulLen != ulKeyBytes || UPDATE_RsaDecryptFrom(stArgs.pszPubKey, aucArea, aucPayload) != 0 ||
        memcmp(aucPayload, stPass.aucDigest, sizeof(aucPayload)) != 0) {
        return PKG_Fail("%s: the signature does not verify with the key of --pub-key %s; not signed",
                        stArgs.pszSignCommand != nullptr ? "--sign-command" : stArgs.pszKey, stArgs.pszPubKey);
    }
    return 0;
}

// The DER signature of the ordered digest, from the key or the command, checked with
// --pub-key-p256 when given.
int P256Signature(const unsigned char *pucDigest, const char *pszName, PKG_SIGNING_S *pstSigning,
                  unsigned char *pucDer, size_t ulSize, size_t *pulLen)
{
    const PKG_KEY_ARGS_S &stArgs = *pstSigning->pstArgs;
    if (stArgs.pszEcSignCommand != nullptr) {
        std::vector<unsigned char> der;
        int lRet = PKG_RunSignCommand("--ec-sign-command", stArgs.pszEcSignCommand, pucDigest, ORDERED_SIG_HASH_SIZE,
                                      ORDERED_SIG_DER_MAX, &der);
        if (lRet != 0) {
            return lRet;
        }
        memcpy(pucDer, der.data(), der.size());
        *pulLen = der.size();
    } else {
        int lRet = SignP256(pucDigest, pszName, &pstSigning->stP256, pucDer, ulSize, pulLen);
        if (lRet != 0) {
            return lRet;
        }
    }
    if (stArgs.pszPubKeyP256 != nullptr &&
        UPDATE_P256Verify(pstSigning->pstP256Pub.get(), pucDigest, pucDer, *pulLen) != 0) {
        return PKG_Fail("%s: the signature does not verify with the key of --pub-key-p256 %s; not signed",
                        stArgs.pszEcSignCommand != nullptr ? "--ec-sign-command" : stArgs.pszEcKey,
                        stArgs.pszPubKeyP256);
    }
    return 0;
}

}  // namespace

int PKG_SignFd(int fd, const char *pszName, PKG_SIGNING_S *pstSigning, const UPDATE_PASS_S *pstPass)
{
    const PKG_KEY_ARGS_S &stArgs = *pstSigning->pstArgs;
    bool bRsa = PKG_SignsRsa(stArgs);
    bool bP256 = PKG_SignsP256(stArgs);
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
    if (bRsa) {
        unsigned char aucSig[MBEDTLS_PK_SIGNATURE_MAX_SIZE > IMAGE_DIGSIG_SIZE ? MBEDTLS_PK_SIGNATURE_MAX_SIZE
                                                                               : IMAGE_DIGSIG_SIZE] = {};
        size_t ulSigLen = 0;
        int lRet = RsaSignature(*pstPass, pszName, pstSigning, aucSig, sizeof(aucSig), &ulSigLen);
        if (lRet != 0) {
            return lRet;
        }
        bool bKeepTrailer = !bP256 && stForms.bTrailer;
        if (ulSigLen > ORDERED_SIG_RSA_MAX_BYTES && (bP256 || bKeepTrailer)) {
            return PKG_Fail("%s: the signature of a %zu-bit RSA key runs into the ordered signature's bytes at %zu; "
                            "only RSA keys of up to %zu bits leave room for both",
                            pszName, pstSigning->ulRsaBits, ORDERED_SIG_TRAILER_OFFSET,
                            ORDERED_SIG_RSA_MAX_BYTES * 8);
        }
        memset(aucArea, 0, bKeepTrailer ? ORDERED_SIG_IN_AREA : sizeof(aucArea));
        memcpy(aucArea, aucSig, ulSigLen);
    } else if (bP256 && stForms.bLongRsa) {
        return PKG_Fail("%s: signed with an RSA key over %zu bits, whose signature fills the ordered signature's "
                        "bytes; sign it again with both keys (--key and --ec-key, --force), the RSA key of at most "
                        "%zu bits",
                        pszName, ORDERED_SIG_RSA_MAX_BYTES * 8, ORDERED_SIG_RSA_MAX_BYTES * 8);
    }
    if (bP256) {
        unsigned char aucDigest[ORDERED_SIG_HASH_SIZE];
        if (UPDATE_PassOrderedDigest(pstPass, aucDigest) != 0) {
            return PKG_Fail("%s: cannot count the ordered digest", pszName);
        }
        unsigned char aucDer[MBEDTLS_ECDSA_MAX_LEN > ORDERED_SIG_DER_MAX ? MBEDTLS_ECDSA_MAX_LEN
                                                                         : ORDERED_SIG_DER_MAX] = {};
        size_t ulDerLen = 0;
        int lRet = P256Signature(aucDigest, pszName, pstSigning, aucDer, sizeof(aucDer), &ulDerLen);
        if (lRet == 0 && UPDATE_BuildOrderedSig(aucDer, ulDerLen, aucArea) != 0) {
            lRet = PKG_Fail("%s: a P-256 signature of %zu bytes does not fit the trailer (at most %zu)", pszName,
                            ulDerLen, ORDERED_SIG_DER_MAX);
        }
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

int PKG_CheckDeviceKeyFile(const char *pszPath, size_t *pulBits)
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
    if (pulBits != nullptr) {
        *pulBits = ulBits;
    }
    return 0;
}
