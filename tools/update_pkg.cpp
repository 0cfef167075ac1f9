// update-pkg: builds, signs and inspects firmware packages for the updater.
//
//   update-pkg create -o OUT --version TEXT --compat NAMES --image INDEX=FILE[@FLASHOFFSET] ... [--count N]
//   update-pkg sign PACKAGE --key PRIVATE.pem
//   update-pkg pubkey --key PRIVATE.pem
//   update-pkg info PACKAGE [--pub-key FILE]
//
// Exit status: 0 success (for info: every check made passed), 1 a check failed,
// 2 bad input (usage, unreadable or unusable file, value out of range).
#include "base/raii.h"
#include "base/text_util.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/ver_cmp.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int EXIT_CHECK_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

constexpr unsigned int MAX_TABLE_ENTRIES = (IMAGE_HEAD_SIZE - IMAGE_TABLE_OFFSET) / SUB_IMAGE_SIZE;  // 14
// Widths of the version components the device keeps: inner, second, public.
constexpr size_t VERSION_COMPONENT_WIDTH[3] = {VERSION_INNER_WIDTH, VERSION_SECOND_WIDTH, VERSION_PUB_WIDTH};
constexpr size_t RSA_MIN_BYTES = UPDATE_DIGEST_SIZE + 11;  // a PKCS#1 v1.5 block around the digest

void Usage(FILE *pst)
{
    fputs("usage:\n"
          "  update-pkg create -o OUT --version INNER$SECOND$PUBLIC --compat NAME[$NAME...]\n"
          "                    --image INDEX=FILE[@FLASHOFFSET] ... [--count N]\n"
          "  update-pkg sign PACKAGE --key PRIVATE.pem\n"
          "  update-pkg pubkey --key PRIVATE.pem\n"
          "  update-pkg info PACKAGE [--pub-key FILE]\n"
          "exit status: 0 success, 1 a check failed, 2 bad input\n",
          pst);
}

int Fail(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char *pszFmt, ...)
{
    fputs("update-pkg: ", stderr);
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return EXIT_BAD_INPUT;
}

// An unsigned number in decimal or 0x-hexadecimal that fits in 32 bits.
bool ParseU32(std::string_view sv, unsigned int *pulOut)
{
    int lBase = 10;
    if (sv.size() > 2 && sv[0] == '0' && (sv[1] == 'x' || sv[1] == 'X')) {
        lBase = 16;
        sv.remove_prefix(2);
    }
    if (sv.empty()) {
        return false;
    }
    uint64_t ullValue = 0;
    for (char c : sv) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (lBase == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (lBase == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        ullValue = ullValue * static_cast<uint64_t>(lBase) + static_cast<uint64_t>(d);
        if (ullValue > UINT32_MAX) {
            return false;
        }
    }
    *pulOut = static_cast<unsigned int>(ullValue);
    return true;
}

std::vector<std::string_view> Split(std::string_view sv, char cSep)
{
    std::vector<std::string_view> out;
    for (;;) {
        size_t pos = sv.find(cSep);
        out.push_back(sv.substr(0, pos));
        if (pos == std::string_view::npos) {
            return out;
        }
        sv.remove_prefix(pos + 1);
    }
}

// Library contexts released on every path.
struct Signer {
    mbedtls_pk_context stPk;
    mbedtls_entropy_context stEntropy;
    mbedtls_ctr_drbg_context stDrbg;
    Signer()
    {
        mbedtls_pk_init(&stPk);
        mbedtls_entropy_init(&stEntropy);
        mbedtls_ctr_drbg_init(&stDrbg);
    }
    ~Signer()
    {
        mbedtls_ctr_drbg_free(&stDrbg);
        mbedtls_entropy_free(&stEntropy);
        mbedtls_pk_free(&stPk);
    }
};

// Loads an RSA private key whose modulus fits the signature area.
int LoadKey(const char *pszKey, Signer *pstSigner)
{
    int lRet = mbedtls_pk_parse_keyfile(&pstSigner->stPk, pszKey, nullptr);
    if (lRet != 0) {
        return Fail("%s: cannot read a private key (mbed TLS error -0x%04x)", pszKey, static_cast<unsigned>(-lRet));
    }
    if (mbedtls_pk_get_type(&pstSigner->stPk) != MBEDTLS_PK_RSA) {
        return Fail("%s: not an RSA key", pszKey);
    }
    size_t ulLen = mbedtls_pk_get_len(&pstSigner->stPk);
    if (ulLen < RSA_MIN_BYTES || ulLen > UPDATE_RSA_MAX_BYTES) {
        return Fail("%s: the key is %zu bits; the signature needs a key of %zu to %d bits", pszKey, ulLen * 8,
                    RSA_MIN_BYTES * 8, UPDATE_RSA_MAX_BYTES * 8);
    }
    const char *pszPers = "update-pkg";
    lRet = mbedtls_ctr_drbg_seed(&pstSigner->stDrbg, mbedtls_entropy_func, &pstSigner->stEntropy,
                                 reinterpret_cast<const unsigned char *>(pszPers), strlen(pszPers));
    if (lRet != 0) {
        return Fail("cannot seed the random generator (mbed TLS error -0x%04x)", static_cast<unsigned>(-lRet));
    }
    return 0;
}

// ---- create ---------------------------------------------------------------------

struct ImageArg {
    unsigned int ulIndex;
    std::string strFile;
    unsigned int ulFlashOffset;
    unsigned int ulLength;
};

int ParseImageArg(const char *pszArg, ImageArg *pstOut)
{
    std::string_view sv(pszArg);
    size_t ulEq = sv.find('=');
    if (ulEq == std::string_view::npos || !ParseU32(sv.substr(0, ulEq), &pstOut->ulIndex)) {
        return Fail("--image %s: expected INDEX=FILE[@FLASHOFFSET]", pszArg);
    }
    std::string_view svFile = sv.substr(ulEq + 1);
    pstOut->ulFlashOffset = 0;
    size_t ulAt = svFile.rfind('@');
    if (ulAt != std::string_view::npos) {
        if (!ParseU32(svFile.substr(ulAt + 1), &pstOut->ulFlashOffset)) {
            return Fail("--image %s: the flash offset after '@' is not a 32-bit number", pszArg);
        }
        svFile = svFile.substr(0, ulAt);
    }
    if (svFile.empty()) {
        return Fail("--image %s: no file", pszArg);
    }
    pstOut->strFile = std::string(svFile);
    return 0;
}

int CheckVersionText(const char *pszVersion)
{
    std::vector<std::string_view> parts = Split(pszVersion, '$');
    if (parts.size() != 3) {
        return Fail("--version %s: expected three '$'-separated components INNER$SECOND$PUBLIC (the CRC is added)",
                    pszVersion);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (parts[i].size() > VERSION_COMPONENT_WIDTH[i]) {
            return Fail("--version: component %zu is %zu characters long; at most %zu are kept", i, parts[i].size(),
                        VERSION_COMPONENT_WIDTH[i]);
        }
    }
    // The text, '$' and the digits of the CRC (at most the ten the device reads) end inside
    // the field.
    if (strlen(pszVersion) + 1 + CRC_SUM_WIDTH > IMAGE_VERSION_SIZE - 1) {
        return Fail("--version: %zu characters; with the CRC the text must stay within %d", strlen(pszVersion),
                    IMAGE_VERSION_SIZE - 1);
    }
    char szType[6];
    char szValue[10];
    int bC = 0;
    std::string strPub(parts[2]);
    if (VER_Parse(strPub.c_str(), szType, szValue, &bC) != 0 && (strPub.empty() || strPub.back() != 'T')) {
        fprintf(stderr, "update-pkg: warning: public version '%s' does not parse; devices will not accept it "
                        "as newer unless forced\n",
                strPub.c_str());
    }
    return 0;
}

int CheckCompatText(const char *pszCompat)
{
    if (strlen(pszCompat) > IMAGE_COMPAT_SIZE - 1) {
        return Fail("--compat: %zu characters; at most %d fit", strlen(pszCompat), IMAGE_COMPAT_SIZE - 1);
    }
    std::vector<std::string_view> names = Split(pszCompat, '$');
    if (names.size() > static_cast<size_t>(COMPAT_MAX_NAMES)) {
        return Fail("--compat: %zu names; devices examine only the first %d", names.size(), COMPAT_MAX_NAMES);
    }
    for (std::string_view svName : names) {
        if (svName.empty()) {
            return Fail("--compat %s: empty board name", pszCompat);
        }
        if (svName.size() > COMPAT_NAME_WIDTH) {
            return Fail("--compat: board name '%.*s' is longer than %zu characters, the width devices compare",
                        static_cast<int>(svName.size()), svName.data(), COMPAT_NAME_WIDTH);
        }
    }
    return 0;
}

int CopyImage(int fdOut, const ImageArg &stImage, unsigned char *pucBuf, unsigned int *pulCrc)
{
    UniqueFd fdIn(open(stImage.strFile.c_str(), O_RDONLY));
    if (!fdIn.valid()) {
        return Fail("%s: %s", stImage.strFile.c_str(), strerror(errno));
    }
    unsigned long ulLeft = stImage.ulLength;
    while (ulLeft > 0) {
        long lRead = UPDATE_ReadFull(fdIn.get(), pucBuf, ulLeft < UPDATE_BLOCK_SIZE ? ulLeft : UPDATE_BLOCK_SIZE);
        if (lRead <= 0) {
            return Fail("%s: %s", stImage.strFile.c_str(), lRead < 0 ? strerror(errno) : "file shrank while read");
        }
        if (UPDATE_WriteFull(fdOut, pucBuf, static_cast<size_t>(lRead)) != 0) {
            return Fail("write: %s", strerror(errno));
        }
        *pulCrc = UPDATE_CrcStep(pucBuf, static_cast<size_t>(lRead), *pulCrc);
        ulLeft -= static_cast<unsigned long>(lRead);
    }
    return 0;
}

int WritePackage(int fd, const char *pszVersion, const char *pszCompat, const std::vector<ImageArg> &images,
                 unsigned int ulCount)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE, true);
    if (!pucBuf) {
        return Fail("out of memory");
    }
    // Head: texts, zero signature area, table; the version text follows with the CRC.
    std::vector<unsigned char> head(IMAGE_HEAD_SIZE, 0);
    memcpy(head.data() + IMAGE_COMPAT_OFFSET, pszCompat, strlen(pszCompat));
    memcpy(head.data() + IMAGE_SUBNUM_OFFSET, &ulCount, sizeof(ulCount));
    uint64_t ullOffset = IMAGE_HEAD_SIZE;
    for (const ImageArg &stImage : images) {
        SUB_IMAGE_S stEntry = {};
        std::string_view svName(stImage.strFile);
        size_t ulSlash = svName.rfind('/');
        if (ulSlash != std::string_view::npos) {
            svName.remove_prefix(ulSlash + 1);
        }
        UPDATE_CopyText(stEntry.FileName, svName);
        stEntry.FileLength = stImage.ulLength;
        stEntry.FileOffset = static_cast<unsigned int>(ullOffset);
        stEntry.FlashOffset = stImage.ulFlashOffset;
        memcpy(head.data() + IMAGE_TABLE_OFFSET + stImage.ulIndex * SUB_IMAGE_SIZE, &stEntry, sizeof(stEntry));
        ullOffset += stImage.ulLength;
    }
    if (UPDATE_WriteFull(fd, head.data(), head.size()) != 0) {
        return Fail("write: %s", strerror(errno));
    }
    unsigned int ulCrc = UPDATE_CRC_INIT;
    for (const ImageArg &stImage : images) {
        int lRet = CopyImage(fd, stImage, pucBuf.get(), &ulCrc);
        if (lRet != 0) {
            return lRet;
        }
    }
    char szVersion[IMAGE_VERSION_SIZE] = {};
    snprintf(szVersion, sizeof(szVersion), "%s$%u", pszVersion, ulCrc);
    if (pwrite(fd, szVersion, sizeof(szVersion), IMAGE_VERSION_OFFSET) != static_cast<ssize_t>(sizeof(szVersion))) {
        return Fail("write: %s", strerror(errno));
    }
    if (fsync(fd) != 0) {
        return Fail("write: %s", strerror(errno));
    }
    printf("created package: %u entries, %" PRIu64 " bytes, CRC %u\n", ulCount, ullOffset, ulCrc);
    return 0;
}

int CmdCreate(int argc, char **argv)
{
    const char *pszOut = nullptr;
    const char *pszVersion = nullptr;
    const char *pszCompat = nullptr;
    bool bCount = false;
    unsigned int ulCount = 0;
    std::vector<ImageArg> images;
    for (int i = 0; i < argc; ++i) {
        std::string_view svOpt(argv[i]);
        if (i + 1 >= argc) {
            return Fail("%s: missing value", argv[i]);
        }
        const char *pszValue = argv[++i];
        if (svOpt == "-o") {
            pszOut = pszValue;
        } else if (svOpt == "--version") {
            pszVersion = pszValue;
        } else if (svOpt == "--compat") {
            pszCompat = pszValue;
        } else if (svOpt == "--count") {
            if (!ParseU32(pszValue, &ulCount)) {
                return Fail("--count %s: not a number", pszValue);
            }
            bCount = true;
        } else if (svOpt == "--image") {
            ImageArg stImage;
            int lRet = ParseImageArg(pszValue, &stImage);
            if (lRet != 0) {
                return lRet;
            }
            images.push_back(stImage);
        } else {
            return Fail("create: unknown option %s", argv[i - 1]);
        }
    }
    if (pszOut == nullptr || pszVersion == nullptr || pszCompat == nullptr || images.empty()) {
        Usage(stderr);
        return Fail("create needs -o, --version, --compat and at least one --image");
    }
    int lRet = CheckVersionText(pszVersion);
    if (lRet == 0) {
        lRet = CheckCompatText(pszCompat);
    }
    if (lRet != 0) {
        return lRet;
    }

    unsigned int ulHighest = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        ulHighest = images[i].ulIndex > ulHighest ? images[i].ulIndex : ulHighest;
        for (size_t j = 0; j < i; ++j) {
            if (images[j].ulIndex == images[i].ulIndex) {
                return Fail("--image: index %u given twice", images[i].ulIndex);
            }
        }
    }
    if (!bCount) {
        ulCount = ulHighest + 1;
    }
    if (ulCount == 0 || ulCount > MAX_TABLE_ENTRIES) {
        return Fail("--count %u: the table holds 1 to %u entries", ulCount, MAX_TABLE_ENTRIES);
    }
    uint64_t ullSize = IMAGE_HEAD_SIZE;
    for (ImageArg &stImage : images) {
        if (stImage.ulIndex >= ulCount) {
            return Fail("--image %u=%s: index beyond the table of %u entries", stImage.ulIndex,
                        stImage.strFile.c_str(), ulCount);
        }
        struct stat st;
        if (stat(stImage.strFile.c_str(), &st) != 0 || access(stImage.strFile.c_str(), R_OK) != 0) {
            return Fail("%s: %s", stImage.strFile.c_str(), strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) {
            return Fail("%s: not a regular file", stImage.strFile.c_str());
        }
        if (st.st_size == 0) {
            return Fail("%s: empty image (an entry of length 0 reads as absent)", stImage.strFile.c_str());
        }
        const char *pszSlash = strrchr(stImage.strFile.c_str(), '/');
        if (strlen(pszSlash != nullptr ? pszSlash + 1 : stImage.strFile.c_str()) > SUB_IMAGE_NAME_SIZE - 1) {
            return Fail("%s: file name longer than %d characters", stImage.strFile.c_str(), SUB_IMAGE_NAME_SIZE - 1);
        }
        ullSize += static_cast<uint64_t>(st.st_size);
        if (ullSize > UINT32_MAX) {
            return Fail("the images do not fit the 32-bit offsets of a package");
        }
        stImage.ulLength = static_cast<unsigned int>(st.st_size);
    }

    // Written beside the target and renamed into place, so no half package is left.
    std::string strTmp = std::string(pszOut) + ".XXXXXX";
    UniqueFd fd(mkstemp(&strTmp[0]));
    if (!fd.valid()) {
        return Fail("%s: %s", pszOut, strerror(errno));
    }
    lRet = WritePackage(fd.get(), pszVersion, pszCompat, images, ulCount);
    if (lRet == 0 && fchmod(fd.get(), 0644) != 0) {
        lRet = Fail("%s: %s", strTmp.c_str(), strerror(errno));
    }
    if (fd.reset() != 0 && lRet == 0) {
        lRet = Fail("%s: %s", strTmp.c_str(), strerror(errno));
    }
    if (lRet == 0 && rename(strTmp.c_str(), pszOut) != 0) {
        lRet = Fail("%s: %s", pszOut, strerror(errno));
    }
    if (lRet != 0) {
        unlink(strTmp.c_str());
    }
    return lRet;
}

// ---- sign, pubkey ---------------------------------------------------------------

// Opens a file that is large enough to be a package and has a table.
int OpenPackage(const char *pszPackage, int lFlags, UniqueFd *pFd)
{
    pFd->reset(open(pszPackage, lFlags));
    if (!pFd->valid()) {
        return Fail("%s: %s", pszPackage, strerror(errno));
    }
    struct stat st;
    if (fstat(pFd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail("%s: not a regular file", pszPackage);
    }
    unsigned int ulCount = 0;
    if (st.st_size < IMAGE_HEAD_SIZE ||
        pread(pFd->get(), &ulCount, sizeof(ulCount), IMAGE_SUBNUM_OFFSET) != static_cast<ssize_t>(sizeof(ulCount)) ||
        ulCount == 0) {
        return Fail("%s: not a package (shorter than its head or no sub-image table)", pszPackage);
    }
    return 0;
}

int CmdSign(int argc, char **argv)
{
    const char *pszPackage = nullptr;
    const char *pszKey = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            pszKey = argv[++i];
        } else if (argv[i][0] != '-' && pszPackage == nullptr) {
            pszPackage = argv[i];
        } else {
            return Fail("sign: unexpected argument %s", argv[i]);
        }
    }
    if (pszPackage == nullptr || pszKey == nullptr) {
        Usage(stderr);
        return Fail("sign needs PACKAGE and --key PRIVATE.pem");
    }
    Signer stSigner;
    int lRet = LoadKey(pszKey, &stSigner);
    if (lRet != 0) {
        return lRet;
    }
    UniqueFd fd;
    lRet = OpenPackage(pszPackage, O_RDWR, &fd);
    if (lRet != 0) {
        return lRet;
    }
    unsigned char aucDigest[UPDATE_DIGEST_SIZE];
    if (UPDATE_CountPackageDigest(fd.get(), aucDigest) != 0) {
        return Fail("%s: cannot read the package", pszPackage);
    }
    // PKCS#1 v1.5 type-1 block around the raw digest (no DigestInfo).
    unsigned char aucArea[IMAGE_DIGSIG_SIZE] = {};
    unsigned char aucSig[MBEDTLS_PK_SIGNATURE_MAX_SIZE] = {};
    size_t ulSigLen = 0;
    lRet = mbedtls_pk_sign(&stSigner.stPk, MBEDTLS_MD_NONE, aucDigest, sizeof(aucDigest), aucSig, &ulSigLen,
                           mbedtls_ctr_drbg_random, &stSigner.stDrbg);
    if (lRet != 0 || ulSigLen > sizeof(aucArea)) {
        return Fail("signing failed (mbed TLS error -0x%04x)", static_cast<unsigned>(-lRet));
    }
    memcpy(aucArea, aucSig, ulSigLen);
    if (pwrite(fd.get(), aucArea, sizeof(aucArea), IMAGE_DIGSIG_OFFSET) != static_cast<ssize_t>(sizeof(aucArea)) ||
        fsync(fd.get()) != 0 || fd.reset() != 0) {
        return Fail("%s: cannot write the signature: %s", pszPackage, strerror(errno));
    }
    printf("signed %s with a %zu-bit key\n", pszPackage, ulSigLen * 8);
    return 0;
}

int PrintMpi(const mbedtls_mpi *pstMpi)
{
    char szHex[2 * UPDATE_RSA_MAX_BYTES + 16];
    size_t ulLen = 0;
    if (mbedtls_mpi_write_string(pstMpi, 16, szHex, sizeof(szHex), &ulLen) != 0) {
        return Fail("cannot print the key");
    }
    printf("%s\n", szHex);
    return 0;
}

int CmdPubkey(int argc, char **argv)
{
    if (argc != 2 || strcmp(argv[0], "--key") != 0) {
        Usage(stderr);
        return Fail("pubkey needs --key PRIVATE.pem");
    }
    Signer stSigner;
    int lRet = LoadKey(argv[1], &stSigner);
    if (lRet != 0) {
        return lRet;
    }
    mbedtls_mpi stN;
    mbedtls_mpi stE;
    mbedtls_mpi_init(&stN);
    mbedtls_mpi_init(&stE);
    lRet = mbedtls_rsa_export(mbedtls_pk_rsa(stSigner.stPk), &stN, nullptr, nullptr, nullptr, &stE);
    if (lRet != 0) {
        lRet = Fail("%s: cannot export the public key", argv[1]);
    }
    if (lRet == 0) {
        lRet = PrintMpi(&stN);
    }
    if (lRet == 0) {
        lRet = PrintMpi(&stE);
    }
    mbedtls_mpi_free(&stN);
    mbedtls_mpi_free(&stE);
    return lRet;
}

// ---- info -----------------------------------------------------------------------

int CmdInfo(int argc, char **argv)
{
    const char *pszPackage = nullptr;
    const char *pszPubKey = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--pub-key") == 0 && i + 1 < argc) {
            pszPubKey = argv[++i];
        } else if (argv[i][0] != '-' && pszPackage == nullptr) {
            pszPackage = argv[i];
        } else {
            return Fail("info: unexpected argument %s", argv[i]);
        }
    }
    if (pszPackage == nullptr) {
        Usage(stderr);
        return Fail("info needs PACKAGE");
    }
    if (pszPubKey != nullptr && access(pszPubKey, R_OK) != 0) {
        return Fail("%s: %s", pszPubKey, strerror(errno));
    }
    UniqueFd fd;
    int lRet = OpenPackage(pszPackage, O_RDONLY, &fd);
    if (lRet != 0) {
        return lRet;
    }
    struct stat st;
    fstat(fd.get(), &st);
    IMAGE_HEAD_S stHead = {};
    if (pread(fd.get(), stHead.szVersion, sizeof(stHead.szVersion), IMAGE_VERSION_OFFSET) !=
            static_cast<ssize_t>(sizeof(stHead.szVersion)) ||
        pread(fd.get(), stHead.szCompatList, sizeof(stHead.szCompatList), IMAGE_COMPAT_OFFSET) !=
            static_cast<ssize_t>(sizeof(stHead.szCompatList)) ||
        pread(fd.get(), stHead.DigSig, sizeof(stHead.DigSig), IMAGE_DIGSIG_OFFSET) !=
            static_cast<ssize_t>(sizeof(stHead.DigSig))) {
        return Fail("%s: cannot read the head", pszPackage);
    }
    bool bOk = true;

    std::string strVersion(UPDATE_FieldText(stHead.szVersion, sizeof(stHead.szVersion)));
    std::vector<std::string_view> parts = Split(strVersion, '$');
    bool bHasCrcSum = parts.size() >= 4;
    parts.resize(parts.size() < 4 ? 4 : parts.size());
    // As the device reads it.
    unsigned int ulStoredCrc = bHasCrcSum ? UPDATE_CrcSumValue(std::string(parts[3]).c_str()) : 0;
    printf("package:        %s (%lld bytes)\n", pszPackage, static_cast<long long>(st.st_size));
    printf("inner version:  %.*s\n", static_cast<int>(parts[0].size()), parts[0].data());
    printf("second:         %.*s\n", static_cast<int>(parts[1].size()), parts[1].data());
    printf("public version: %.*s\n", static_cast<int>(parts[2].size()), parts[2].data());
    printf("crcSum:         %.*s\n", static_cast<int>(parts[3].size()), parts[3].data());
    std::string strCompat(UPDATE_FieldText(stHead.szCompatList, sizeof(stHead.szCompatList)));
    printf("compatible:    ");
    for (std::string_view svName : Split(strCompat, '$')) {
        printf(" %.*s", static_cast<int>(svName.size()), svName.data());
    }
    printf("\n");

    unsigned int ulCount = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(pszPackage, &ulCount));
    if (!pstTable) {
        return Fail("%s: cannot read the sub-image table", pszPackage);
    }
    printf("sub-images:     %u\n", ulCount);
    printf("  %5s  %-32s %10s %10s %12s\n", "index", "name", "length", "offset", "flash offset");
    for (unsigned int i = 0; i < ulCount; ++i) {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable.get(), ulCount, i);
        if (pstEntry == nullptr) {
            printf("  %5u  (empty)\n", i);
            continue;
        }
        printf("  %5u  %-32.*s %10u %10u   0x%08x", i, SUB_IMAGE_NAME_SIZE, pstEntry->FileName,
               pstEntry->FileLength, pstEntry->FileOffset, pstEntry->FlashOffset);
        if (static_cast<uint64_t>(pstEntry->FileOffset) + pstEntry->FileLength >
            static_cast<uint64_t>(st.st_size)) {
            printf("  runs past the end of the package");
            bOk = false;
        }
        printf("\n");
    }

    unsigned int ulCrc = 0;
    if (UPDATE_CountCrc(fd.get(), &ulCrc) != 0) {
        return Fail("%s: cannot count the CRC", pszPackage);
    }
    bool bCrcOk = ulCrc == ulStoredCrc;
    printf("CRC:            stored %u, computed %u: %s\n", ulStoredCrc, ulCrc, bCrcOk ? "match" : "MISMATCH");
    bOk = bOk && bCrcOk;

    if (pszPubKey != nullptr) {
        unsigned char aucExpected[UPDATE_DIGEST_SIZE];
        bool bSigOk = UPDATE_RsaDecryptFrom(pszPubKey, stHead.DigSig, aucExpected) == 0 &&
                      UPDATE_CheckDigSig(pszPackage, aucExpected) == 0;
        printf("signature:      %s\n", bSigOk ? "match" : "MISMATCH");
        bOk = bOk && bSigOk;
    } else {
        printf("signature:      not checked (no --pub-key)\n");
    }
    return bOk ? 0 : EXIT_CHECK_FAILED;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        Usage(stderr);
        return EXIT_BAD_INPUT;
    }
    std::string_view svCmd(argv[1]);
    if (svCmd == "-h" || svCmd == "--help" || svCmd == "help") {
        Usage(stdout);
        return 0;
    }
    if (svCmd == "create") {
        return CmdCreate(argc - 2, argv + 2);
    }
    if (svCmd == "sign") {
        return CmdSign(argc - 2, argv + 2);
    }
    if (svCmd == "pubkey") {
        return CmdPubkey(argc - 2, argv + 2);
    }
    if (svCmd == "info") {
        return CmdInfo(argc - 2, argv + 2);
    }
    Usage(stderr);
    return Fail("unknown command %s", argv[1]);
}
