// update-pkg: builds, signs, inspects and unpacks firmware packages for the updater,
// with the updater's own package code.
//
// Exit status: 0 success (for info: every check made passed), 1 a check failed,
// 2 bad input (usage, unreadable or unusable file, value out of range): one line on
// standard error names the file or option and the reason.
#include "base/raii.h"
#include "base/text_util.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/crc.h"
#include "package/package_pass.h"
#include "pkg_cli.h"
#include "pkg_commands.h"
#include "pkg_keys.h"
#include "pkg_package.h"
#include "update_config.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void Usage(FILE *pst)
{
    fputs("usage:\n"
          "  update-pkg create -o OUT --version INNER$SECOND$PUBLIC --compat NAME[$NAME...]\n"
          "                    --image INDEX=FILE[@FLASHOFFSET] ... [--count N] [KEY OPTIONS]\n"
          "  update-pkg sign PACKAGE KEY OPTIONS\n"
          "  update-pkg pubkey --key KEY.pem [--pass FILE | --pass-env NAME]\n"
          "  update-pkg info PACKAGE [--pub-key DEVICE.pub] [--board ID] [--board-type TEXT]\n"
          "                  [--installed-version PUB] [--json]\n"
          "  update-pkg extract PACKAGE INDEX -o FILE\n"
          "  update-pkg --version\n"
          "key options: --key PRIVATE.pem [--pass FILE | --pass-env NAME] [--allow-weak-key]\n"
          "exit status: 0 success, 1 a check failed, 2 bad input\n",
          pst);
}

// The identity of an existing file, to refuse an output that is also an input.
bool SameFile(const char *pszA, const char *pszB)
{
    struct stat stA;
    struct stat stB;
    return pszA != nullptr && pszB != nullptr && stat(pszA, &stA) == 0 && stat(pszB, &stB) == 0 &&
           stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// An output path: not empty, not a directory.
int CheckOutputPath(const char *pszCommand, const char *pszOut)
{
    if (*pszOut == '\0') {
        return PKG_Fail("%s: -o: empty path", pszCommand);
    }
    struct stat st;
    if (pszOut[strlen(pszOut) - 1] == '/' || (stat(pszOut, &st) == 0 && S_ISDIR(st.st_mode))) {
        return PKG_Fail("%s: is a directory; -o names the file to write", pszOut);
    }
    return 0;
}

// A file written beside its target and renamed into place, so no half file is left.
class OutputFile {
public:
    int Open(const char *pszOut)
    {
        m_strTarget = pszOut;
        m_strTmp = m_strTarget + ".XXXXXX";
        m_fd.reset(mkstemp(&m_strTmp[0]));
        if (!m_fd.valid()) {
            m_strTmp.clear();
            return PKG_Fail("%s: cannot create the output: %s", pszOut, strerror(errno));
        }
        return 0;
    }
    int fd() const { return m_fd.get(); }
    const char *TmpPath() const { return m_strTmp.c_str(); }
    int Commit()
    {
        if (fchmod(m_fd.get(), 0644) != 0 || fsync(m_fd.get()) != 0 || m_fd.reset() != 0 ||
            rename(m_strTmp.c_str(), m_strTarget.c_str()) != 0) {
            return PKG_Fail("%s: cannot write the output: %s", m_strTarget.c_str(), strerror(errno));
        }
        m_strTmp.clear();
        return 0;
    }
    ~OutputFile()
    {
        if (!m_strTmp.empty()) {
            m_fd.reset();
            unlink(m_strTmp.c_str());
        }
    }

private:
    std::string m_strTarget;
    std::string m_strTmp;
    UniqueFd m_fd;
};

// ---- create ---------------------------------------------------------------------

struct IMAGE_ARG_S {
    unsigned int ulIndex;
    std::string strFile;
    unsigned int ulFlashOffset;
    unsigned int ulLength;
};

int ParseImageArg(const char *pszArg, IMAGE_ARG_S *pstOut)
{
    std::string_view sv(pszArg);
    size_t ulEq = sv.find('=');
    if (ulEq == std::string_view::npos || !PKG_ParseU32(sv.substr(0, ulEq), &pstOut->ulIndex)) {
        return PKG_Fail("create: --image %s: expected INDEX=FILE[@FLASHOFFSET]", PKG_Printable(pszArg).c_str());
    }
    if (pstOut->ulIndex >= PKG_HEAD_TABLE_ENTRIES) {
        return PKG_Fail("create: --image %s: index %u is beyond the table (indexes 0 to %u)",
                        PKG_Printable(pszArg).c_str(), pstOut->ulIndex, PKG_HEAD_TABLE_ENTRIES - 1);
    }
    std::string_view svFile = sv.substr(ulEq + 1);
    pstOut->ulFlashOffset = 0;
    size_t ulAt = svFile.rfind('@');
    if (ulAt != std::string_view::npos) {
        if (!PKG_ParseU32(svFile.substr(ulAt + 1), &pstOut->ulFlashOffset)) {
            return PKG_Fail("create: --image %s: the flash offset after '@' is not a 32-bit number",
                            PKG_Printable(pszArg).c_str());
        }
        svFile = svFile.substr(0, ulAt);
    }
    if (svFile.empty()) {
        return PKG_Fail("create: --image %s: no file", PKG_Printable(pszArg).c_str());
    }
    pstOut->strFile = std::string(svFile);
    return 0;
}

std::string_view BaseName(std::string_view sv)
{
    size_t ulSlash = sv.rfind('/');
    return ulSlash == std::string_view::npos ? sv : sv.substr(ulSlash + 1);
}

int CheckImageFile(IMAGE_ARG_S *pstImage, uint64_t *pullSize)
{
    const char *pszFile = pstImage->strFile.c_str();
    // Opened without waiting on a FIFO's writer; only regular files are taken.
    UniqueFd fd(open(pszFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        return PKG_Fail("%s: cannot read the image: %s", pszFile, strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return PKG_Fail("%s: is a directory, not an image", pszFile);
    }
    if (!S_ISREG(st.st_mode)) {
        return PKG_Fail("%s: not a regular file", pszFile);
    }
    if (st.st_size == 0) {
        return PKG_Fail("%s: empty image (an entry of length 0 reads as absent)", pszFile);
    }
    if (BaseName(pstImage->strFile).size() > SUB_IMAGE_NAME_SIZE - 1) {
        return PKG_Fail("%s: the file name is longer than the %d characters an entry holds", pszFile,
                        SUB_IMAGE_NAME_SIZE - 1);
    }
    *pullSize += static_cast<uint64_t>(st.st_size);
    if (*pullSize > UINT32_MAX) {
        return PKG_Fail("%s: the images do not fit the 32-bit offsets of a package", pszFile);
    }
    pstImage->ulLength = static_cast<unsigned int>(st.st_size);
    return 0;
}

int CopyImage(int fdOut, const IMAGE_ARG_S &stImage, unsigned char *pucBuf, unsigned int *pulCrc)
{
    UniqueFd fdIn(open(stImage.strFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fdIn.valid()) {
        return PKG_Fail("%s: cannot read the image: %s", stImage.strFile.c_str(), strerror(errno));
    }
    unsigned long ulLeft = stImage.ulLength;
    while (ulLeft > 0) {
        long lRead = UPDATE_ReadFull(fdIn.get(), pucBuf, ulLeft < UPDATE_BLOCK_SIZE ? ulLeft : UPDATE_BLOCK_SIZE);
        if (lRead <= 0) {
            return PKG_Fail("%s: %s", stImage.strFile.c_str(),
                            lRead < 0 ? strerror(errno) : "the file shrank while it was read");
        }
        if (UPDATE_WriteFull(fdOut, pucBuf, static_cast<size_t>(lRead)) != 0) {
            return PKG_Fail("cannot write the package: %s", strerror(errno));
        }
        *pulCrc = UPDATE_CrcStep(pucBuf, static_cast<size_t>(lRead), *pulCrc);
        ulLeft -= static_cast<unsigned long>(lRead);
    }
    return 0;
}

int WritePackage(int fd, const char *pszVersion, const char *pszCompat, const std::vector<IMAGE_ARG_S> &images,
                 unsigned int ulCount, unsigned int *pulCrc, uint64_t *pullSize)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE, true);
    if (!pucBuf) {
        return PKG_Fail("out of memory");
    }
    // Head: texts, zero signature area, table; the version text follows with the CRC.
    std::vector<unsigned char> head(IMAGE_HEAD_SIZE, 0);
    memcpy(head.data() + IMAGE_COMPAT_OFFSET, pszCompat, strlen(pszCompat));
    memcpy(head.data() + IMAGE_SUBNUM_OFFSET, &ulCount, sizeof(ulCount));
    uint64_t ullOffset = IMAGE_HEAD_SIZE;
    for (const IMAGE_ARG_S &stImage : images) {
        SUB_IMAGE_S stEntry = {};
        UPDATE_CopyText(stEntry.FileName, BaseName(stImage.strFile));
        stEntry.FileLength = stImage.ulLength;
        stEntry.FileOffset = static_cast<unsigned int>(ullOffset);
        stEntry.FlashOffset = stImage.ulFlashOffset;
        memcpy(head.data() + IMAGE_TABLE_OFFSET + stImage.ulIndex * SUB_IMAGE_SIZE, &stEntry, sizeof(stEntry));
        ullOffset += stImage.ulLength;
    }
    if (UPDATE_WriteFull(fd, head.data(), head.size()) != 0) {
        return PKG_Fail("cannot write the package: %s", strerror(errno));
    }
    unsigned int ulCrc = UPDATE_CRC_INIT;
    for (const IMAGE_ARG_S &stImage : images) {
        int lRet = CopyImage(fd, stImage, pucBuf.get(), &ulCrc);
        if (lRet != 0) {
            return lRet;
        }
    }
    char szVersion[IMAGE_VERSION_SIZE] = {};
    snprintf(szVersion, sizeof(szVersion), "%s$%u", pszVersion, ulCrc);
    if (pwrite(fd, szVersion, sizeof(szVersion), IMAGE_VERSION_OFFSET) != static_cast<ssize_t>(sizeof(szVersion))) {
        return PKG_Fail("cannot write the package: %s", strerror(errno));
    }
    *pulCrc = ulCrc;
    *pullSize = ullOffset;
    return 0;
}

// create's rules on the texts: a refusal stops it, a warning is shown.
int CheckCreateTexts(const char *pszVersion, const char *pszCompat)
{
    std::vector<std::string> parts = PKG_VersionParts(pszVersion);
    if (parts.size() != 3) {
        return PKG_Fail("create: --version %s: expected three '$'-separated components INNER$SECOND$PUBLIC "
                        "(the CRC is added)",
                        PKG_Printable(pszVersion).c_str());
    }
    std::vector<PKG_FINDING_S> findings;
    PKG_CheckVersionText(parts, strlen(pszVersion) + 1 + CRC_SUM_WIDTH, &findings);
    size_t ulVersionFindings = findings.size();
    PKG_CheckCompatText(pszCompat, &findings);
    for (size_t i = 0; i < findings.size(); ++i) {
        if (findings[i].bRefused) {
            return PKG_Fail("create: %s: %s", i < ulVersionFindings ? "--version" : "--compat",
                            findings[i].strText.c_str());
        }
    }
    for (const PKG_FINDING_S &stFinding : findings) {
        PKG_Warn("%s", stFinding.strText.c_str());
    }
    return 0;
}

}  // namespace

int PKG_CmdCreate(int argc, char **argv)
{
    const char *pszOut = nullptr;
    const char *pszVersion = nullptr;
    const char *pszCompat = nullptr;
    const char *pszCount = nullptr;
    std::vector<const char *> imageArgs;
    PKG_KEY_ARGS_S stKeyArgs;
    const PKG_OPTION_S astOptions[] = {
        {"-o", PKG_OPTION_S::VALUE, &pszOut, nullptr, nullptr},
        {"--version", PKG_OPTION_S::VALUE, &pszVersion, nullptr, nullptr},
        {"--compat", PKG_OPTION_S::VALUE, &pszCompat, nullptr, nullptr},
        {"--count", PKG_OPTION_S::VALUE, &pszCount, nullptr, nullptr},
        {"--image", PKG_OPTION_S::REPEATED, nullptr, &imageArgs, nullptr},
        {"--key", PKG_OPTION_S::VALUE, &stKeyArgs.pszKey, nullptr, nullptr},
        {"--pass", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassFile, nullptr, nullptr},
        {"--pass-env", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassEnv, nullptr, nullptr},
        {"--allow-weak-key", PKG_OPTION_S::FLAG, nullptr, nullptr, &stKeyArgs.bAllowWeak},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("create", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 0);
    if (lRet == 0) {
        lRet = PKG_CheckKeyArgs("create", stKeyArgs);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (pszOut == nullptr || pszVersion == nullptr || pszCompat == nullptr || imageArgs.empty()) {
        return PKG_Fail("create: needs -o OUT, --version, --compat and at least one --image");
    }
    std::vector<IMAGE_ARG_S> images;
    unsigned int ulHighest = 0;
    for (const char *pszArg : imageArgs) {
        IMAGE_ARG_S stImage;
        lRet = ParseImageArg(pszArg, &stImage);
        if (lRet != 0) {
            return lRet;
        }
        for (const IMAGE_ARG_S &stOther : images) {
            if (stOther.ulIndex == stImage.ulIndex) {
                return PKG_Fail("create: --image: index %u given twice", stImage.ulIndex);
            }
        }
        ulHighest = stImage.ulIndex > ulHighest ? stImage.ulIndex : ulHighest;
        images.push_back(stImage);
    }
    unsigned int ulCount = ulHighest + 1;
    if (pszCount != nullptr) {
        if (!PKG_ParseU32(pszCount, &ulCount) || ulCount == 0 || ulCount > PKG_HEAD_TABLE_ENTRIES) {
            return PKG_Fail("create: --count %s: the table holds 1 to %u entries", PKG_Printable(pszCount).c_str(),
                            PKG_HEAD_TABLE_ENTRIES);
        }
        if (ulHighest >= ulCount) {
            return PKG_Fail("create: --image %u: index beyond the table of %u entries set by --count", ulHighest,
                            ulCount);
        }
    }
    lRet = CheckCreateTexts(pszVersion, pszCompat);
    if (lRet == 0) {
        lRet = CheckOutputPath("create", pszOut);
    }
    if (lRet != 0) {
        return lRet;
    }
    uint64_t ullSize = IMAGE_HEAD_SIZE;
    for (IMAGE_ARG_S &stImage : images) {
        if (SameFile(pszOut, stImage.strFile.c_str())) {
            return PKG_Fail("%s: -o names the input of --image %u; it would be replaced", pszOut, stImage.ulIndex);
        }
        lRet = CheckImageFile(&stImage, &ullSize);
        if (lRet != 0) {
            return lRet;
        }
    }
    for (const char *pszOther : {stKeyArgs.pszKey, stKeyArgs.pszPassFile}) {
        if (SameFile(pszOut, pszOther)) {
            return PKG_Fail("%s: -o names the key or passphrase file; it would be replaced", pszOut);
        }
    }
    PKG_KEY_S stKey;
    if (stKeyArgs.pszKey != nullptr) {
        lRet = PKG_LoadKey(stKeyArgs, true, &stKey);
        if (lRet != 0) {
            return lRet;
        }
    }

    OutputFile stOut;
    lRet = stOut.Open(pszOut);
    unsigned int ulCrc = 0;
    if (lRet == 0) {
        lRet = WritePackage(stOut.fd(), pszVersion, pszCompat, images, ulCount, &ulCrc, &ullSize);
    }
    if (lRet == 0 && stKeyArgs.pszKey != nullptr) {
        lRet = PKG_SignFd(stOut.fd(), pszOut, &stKey, nullptr);
    }
    if (lRet == 0) {
        lRet = stOut.Commit();
    }
    if (lRet != 0) {
        return lRet;
    }
    fprintf(PKG_Out(), "created %s: %u entries, %" PRIu64 " bytes, CRC %u, %s\n", pszOut, ulCount, ullSize, ulCrc,
            stKeyArgs.pszKey != nullptr
                ? PKG_Format("signed with a %zu-bit key", PKG_KeyBits(stKey)).c_str()
                : "not signed");
    return 0;
}

// ---- sign, pubkey ---------------------------------------------------------------

int PKG_CmdSign(int argc, char **argv)
{
    PKG_KEY_ARGS_S stKeyArgs;
    const PKG_OPTION_S astOptions[] = {
        {"--key", PKG_OPTION_S::VALUE, &stKeyArgs.pszKey, nullptr, nullptr},
        {"--pass", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassFile, nullptr, nullptr},
        {"--pass-env", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassEnv, nullptr, nullptr},
        {"--allow-weak-key", PKG_OPTION_S::FLAG, nullptr, nullptr, &stKeyArgs.bAllowWeak},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("sign", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 1);
    if (lRet == 0) {
        lRet = PKG_CheckKeyArgs("sign", stKeyArgs);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (positional.empty() || stKeyArgs.pszKey == nullptr) {
        return PKG_Fail("sign: needs PACKAGE and --key PRIVATE.pem");
    }
    const char *pszPackage = positional[0];
    UniqueFd fd;
    PKG_VIEW_S stView;
    lRet = PKG_OpenPackage(pszPackage, true, true, &fd, &stView);
    if (lRet != 0) {
        return lRet;
    }
    // A package whose data does not match its CRC is refused by every device: signing it
    // would only hide the fault.
    // The CRC and the digest to sign from one read.
    UPDATE_PASS_S stPass;
    stPass.bCrc = true;
    stPass.bDigest = true;
    if (UPDATE_ReadPass(fd.get(), &stPass) != 0) {
        return PKG_Fail("%s: cannot read the image data to count the CRC", pszPackage);
    }
    unsigned int ulStored = PKG_StoredCrc(stView.strVersion);
    if (stPass.ulCrc != ulStored) {
        return PKG_Fail("%s: the stored CRC %u does not match the data (%u); not signed", pszPackage, ulStored,
                        stPass.ulCrc);
    }
    PKG_KEY_S stKey;
    lRet = PKG_LoadKey(stKeyArgs, true, &stKey);
    if (lRet == 0) {
        lRet = PKG_SignFd(fd.get(), pszPackage, &stKey, stPass.aucDigest);
    }
    if (lRet == 0 && fd.reset() != 0) {
        lRet = PKG_Fail("%s: cannot write the signature: %s", pszPackage, strerror(errno));
    }
    if (lRet != 0) {
        return lRet;
    }
    fprintf(PKG_Out(), "signed %s with a %zu-bit key\n", pszPackage, PKG_KeyBits(stKey));
    return 0;
}

int PKG_CmdPubkey(int argc, char **argv)
{
    PKG_KEY_ARGS_S stKeyArgs;
    const PKG_OPTION_S astOptions[] = {
        {"--key", PKG_OPTION_S::VALUE, &stKeyArgs.pszKey, nullptr, nullptr},
        {"--pass", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassFile, nullptr, nullptr},
        {"--pass-env", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassEnv, nullptr, nullptr},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("pubkey", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 0);
    if (lRet == 0) {
        lRet = PKG_CheckKeyArgs("pubkey", stKeyArgs);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (stKeyArgs.pszKey == nullptr) {
        return PKG_Fail("pubkey: needs --key KEY.pem (a public or private RSA key)");
    }
    PKG_KEY_S stKey;
    lRet = PKG_LoadKey(stKeyArgs, false, &stKey);
    if (lRet != 0) {
        return lRet;
    }
    size_t ulBits = PKG_KeyBits(stKey);
    if (ulBits < PKG_MIN_STRONG_KEY_BITS) {
        PKG_Warn("%s: a %zu-bit key is weak; sign only test packages with it", stKeyArgs.pszKey, ulBits);
    }
    return PKG_PrintDeviceKey(stKey, stKeyArgs.pszKey);
}

// ---- extract --------------------------------------------------------------------

int PKG_CmdExtract(int argc, char **argv)
{
    const char *pszOut = nullptr;
    const PKG_OPTION_S astOptions[] = {
        {"-o", PKG_OPTION_S::VALUE, &pszOut, nullptr, nullptr},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("extract", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 2);
    if (lRet != 0) {
        return lRet;
    }
    unsigned int ulIndex = 0;
    if (positional.size() != 2 || pszOut == nullptr) {
        return PKG_Fail("extract: needs PACKAGE INDEX -o FILE");
    }
    if (!PKG_ParseU32(positional[1], &ulIndex)) {
        return PKG_Fail("extract: %s: not an entry index", PKG_Printable(positional[1]).c_str());
    }
    const char *pszPackage = positional[0];
    lRet = CheckOutputPath("extract", pszOut);
    if (lRet != 0) {
        return lRet;
    }
    if (SameFile(pszOut, pszPackage)) {
        return PKG_Fail("%s: -o names the package; it would be replaced", pszOut);
    }
    UniqueFd fd;
    PKG_VIEW_S stView;
    lRet = PKG_OpenPackage(pszPackage, false, true, &fd, &stView);
    if (lRet != 0) {
        return lRet;
    }
    if (ulIndex >= stView.ulCount) {
        return PKG_Fail("%s: entry %u is beyond the table of %u entries", pszPackage, ulIndex, stView.ulCount);
    }
    if (ulIndex >= stView.entries.size()) {
        return PKG_Fail("%s: entry %u lies past the %u entries of the head, in the image data; no board uses it",
                        pszPackage, ulIndex, PKG_HEAD_TABLE_ENTRIES);
    }
    const SUB_IMAGE_S &stEntry = stView.entries[ulIndex];
    if (stEntry.FileLength == 0) {
        return PKG_Fail("%s: entry %u is empty", pszPackage, ulIndex);
    }
    OutputFile stOut;
    lRet = stOut.Open(pszOut);
    // The device's own extraction, into the file that is renamed into place.
    if (lRet == 0 && UPDATE_UnpackFile(pszPackage, stEntry.FileOffset, stEntry.FileLength, stOut.TmpPath()) != 0) {
        lRet = PKG_Fail("%s: cannot extract entry %u to %s: %s", pszPackage, ulIndex, pszOut, strerror(errno));
    }
    if (lRet == 0) {
        lRet = stOut.Commit();
    }
    if (lRet != 0) {
        return lRet;
    }
    uint64_t ullEnd = static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength;
    uint64_t ullGot = ullEnd <= stView.ullSize ? stEntry.FileLength
                      : stEntry.FileOffset < stView.ullSize ? stView.ullSize - stEntry.FileOffset
                                                            : 0;
    fprintf(PKG_Out(), "extracted entry %u (%s, %" PRIu64 " bytes) to %s\n", ulIndex,
            PKG_Printable(UPDATE_FieldText(stEntry.FileName, sizeof(stEntry.FileName))).c_str(), ullGot, pszOut);
    if (ullGot < stEntry.FileLength) {
        PKG_Warn("%s: entry %u runs past the end of the package: %" PRIu64 " of its %u bytes written, as a device "
                 "would",
                 pszPackage, ulIndex, ullGot, stEntry.FileLength);
        return PKG_EXIT_CHECK_FAILED;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (PKG_InitOutput() != 0) {
        return PKG_Fail("cannot set up the output: %s", strerror(errno));
    }
    int lRet;
    std::string_view svCmd(argc >= 2 ? argv[1] : "");
    if (argc < 2) {
        lRet = PKG_Fail("no command given (update-pkg --help lists them)");
    } else if (svCmd == "-h" || svCmd == "--help" || svCmd == "help") {
        Usage(PKG_Out());
        lRet = 0;
    } else if (svCmd == "--version" || svCmd == "version") {
        fprintf(PKG_Out(), "update-pkg %s\ndigest seed 0x%02x, addend 0x%02x\ndefault board %d\n", UPDATE_VERSION,
                static_cast<unsigned>(UPDATE_DIGEST_SEED), static_cast<unsigned>(UPDATE_DIGEST_ADDEND),
                UPDATE_BOARD_ID);
        lRet = 0;
    } else if (svCmd == "create") {
        lRet = PKG_CmdCreate(argc - 2, argv + 2);
    } else if (svCmd == "sign") {
        lRet = PKG_CmdSign(argc - 2, argv + 2);
    } else if (svCmd == "pubkey") {
        lRet = PKG_CmdPubkey(argc - 2, argv + 2);
    } else if (svCmd == "info") {
        lRet = PKG_CmdInfo(argc - 2, argv + 2);
    } else if (svCmd == "extract") {
        lRet = PKG_CmdExtract(argc - 2, argv + 2);
    } else {
        lRet = PKG_Fail("unknown command %s (update-pkg --help lists them)", PKG_Printable(argv[1]).c_str());
    }
    int lOut = PKG_FinishOutput();
    return lRet != 0 ? lRet : lOut;
}
