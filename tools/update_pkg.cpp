// SPDX-License-Identifier: Apache-2.0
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
#include "pkg_arch.h"
#include "pkg_cli.h"
#include "pkg_commands.h"
#include "pkg_device_check.h"
#include "pkg_help.h"
#include "pkg_keys.h"
#include "pkg_package.h"
#include "pkg_roles.h"
#include "update_config.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The options of the signing keys, which create and sign both take, after the
// command's own.
std::vector<PKG_OPTION_S> WithKeyOptions(std::initializer_list<PKG_OPTION_S> own, PKG_KEY_ARGS_S *pstKey)
{
    std::vector<PKG_OPTION_S> options(own);
    options.insert(options.end(), {
        {"--key", PKG_OPTION_S::VALUE, &pstKey->pszKey, nullptr, nullptr},
        {"--ec-key", PKG_OPTION_S::VALUE, &pstKey->pszEcKey, nullptr, nullptr},
        {"--pass", PKG_OPTION_S::VALUE, &pstKey->pszPassFile, nullptr, nullptr},
        {"--pass-env", PKG_OPTION_S::VALUE, &pstKey->pszPassEnv, nullptr, nullptr},
        {"--pass-fd", PKG_OPTION_S::VALUE, &pstKey->pszPassFd, nullptr, nullptr},
        {"--allow-weak-key", PKG_OPTION_S::FLAG, nullptr, nullptr, &pstKey->bAllowWeak},
        {"--sign-command", PKG_OPTION_S::VALUE, &pstKey->pszSignCommand, nullptr, nullptr},
        {"--ec-sign-command", PKG_OPTION_S::VALUE, &pstKey->pszEcSignCommand, nullptr, nullptr},
        {"--pub-key", PKG_OPTION_S::VALUE, &pstKey->pszPubKey, nullptr, nullptr},
        {"--pub-key-p256", PKG_OPTION_S::VALUE, &pstKey->pszPubKeyP256, nullptr, nullptr},
    });
    return options;
}

// The identity of an existing file, to refuse an output that is also an input.
bool SameFile(const char *pszA, const char *pszB)
{
    struct stat stA;
    struct stat stB;
    // Device and inode are compared, not the spelling, so a symbolic or hard link to the same file
    // matches too. A null path or a file that does not exist gives false, which lets callers pass
    // optional key paths and outputs that are yet to be made.
    return pszA != nullptr && pszB != nullptr && stat(pszA, &stA) == 0 && stat(pszB, &stB) == 0 &&
           stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// An output path: not empty, not a directory.
int CheckOutputPath(const char *pszCommand, const char *pszOut)
{
    // Must stay ahead of the next test, which reads the last character of the path and would index
    // before the start of an empty string.
    if (*pszOut == '\0') {
        return PKG_Fail("%s: -o: empty path", pszCommand);
    }
    struct stat st;
    // A trailing slash is refused even when nothing exists under that name. A failing stat is no
    // error here, since a new output does not exist yet.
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
        // A sign command the tool runs gets none of its files.
        if (m_fd.valid() && fcntl(m_fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
            m_fd.reset();
        }
        if (!m_fd.valid()) {
            m_strTmp.clear();
            return PKG_Fail("%s: cannot create the output: %s", pszOut, strerror(errno));
        }
        return 0;
    }
    int fd() const { return m_fd.get(); }
    const char *TmpPath() const { return m_strTmp.c_str(); }
    // Readable by everyone (a server must read a package), executable with bExecutable.
    int Commit(bool bExecutable = false)
    {
        if (fchmod(m_fd.get(), bExecutable ? 0755 : 0644) != 0 || fsync(m_fd.get()) != 0 || m_fd.reset() != 0 ||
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
    bool bOffsetGiven;                // @FLASHOFFSET
    const PARTITION_INFO_S *pstPart;  // the partition the updater writes it to, or null
};

int ParseImageArg(const char *pszArg, const BOARD_PROFILE_S *pstProfile, IMAGE_ARG_S *pstOut)
{
    std::string_view sv(pszArg);
    size_t ulEq = sv.find('=');
    if (ulEq == std::string_view::npos) {
        return PKG_Fail("create: --image %s: expected INDEX=FILE[@FLASHOFFSET] (INDEX a number or a role of the board)",
                        PKG_Printable(pszArg).c_str());
    }
    std::string strIndex(sv.substr(0, ulEq));
    if (!PKG_ParseU32(strIndex, &pstOut->ulIndex) && !PKG_RoleIndex(pstProfile, strIndex, &pstOut->ulIndex)) {
        return PKG_Fail("create: --image %s: %s is not an entry index or a role of the board (roles: %s)",
                        PKG_Printable(pszArg).c_str(), PKG_Printable(strIndex).c_str(),
                        PKG_RoleNames(pstProfile).c_str());
    }
    if (pstOut->ulIndex >= PKG_HEAD_TABLE_ENTRIES) {
        return PKG_Fail("create: --image %s: index %u is beyond the table (indexes 0 to %u)",
                        PKG_Printable(pszArg).c_str(), pstOut->ulIndex, PKG_HEAD_TABLE_ENTRIES - 1);
    }
    std::string_view svFile = sv.substr(ulEq + 1);
    // Without @FLASHOFFSET an entry the updater writes goes to the start of its
    // partition: the chip offset NOR boards write at (NAND boards write from the
    // partition's start whatever the offset says). The other entries keep 0.
    pstOut->pstPart = PKG_PartitionOf(pstProfile, pstOut->ulIndex);
    pstOut->ulFlashOffset = pstOut->pstPart != nullptr ? pstOut->pstPart->ulOffset : 0;
    size_t ulAt = svFile.rfind('@');
    pstOut->bOffsetGiven = ulAt != std::string_view::npos;
    if (pstOut->bOffsetGiven) {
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

// Checks one image before any output exists, records its length and adds it to *pullSize, the
// running size of the package. PKG_CmdCreate starts that total at IMAGE_HEAD_SIZE and calls this
// for the images in turn.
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
    // One byte of the field is kept for the closing NUL. A longer name is refused here, before
    // WritePackage copies the base name into the entry.
    if (BaseName(pstImage->strFile).size() > SUB_IMAGE_NAME_SIZE - 1) {
        return PKG_Fail("%s: the file name is longer than the %d characters an entry holds", pszFile,
                        SUB_IMAGE_NAME_SIZE - 1);
    }
    *pullSize += static_cast<uint64_t>(st.st_size);
    // The total includes the head and all images so far. Keeping it within 32 bits means that
    // neither the length stored below nor the offsets WritePackage computes lose bits in their
    // casts.
    if (*pullSize > UINT32_MAX) {
        return PKG_Fail("%s: the images do not fit the 32-bit offsets of a package", pszFile);
    }
    pstImage->ulLength = static_cast<unsigned int>(st.st_size);
    return 0;
}

// Appends one image at the current position of fdOut. *pulCrc is carried in and out, so successive
// calls give one CRC over the data of all images in the order they are written.
int CopyImage(int fdOut, const IMAGE_ARG_S &stImage, unsigned char *pucBuf, unsigned int *pulCrc)
{
    UniqueFd fdIn(open(stImage.strFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fdIn.valid()) {
        return PKG_Fail("%s: cannot read the image: %s", stImage.strFile.c_str(), strerror(errno));
    }
    uint64_t ullCopied = 0;
    // The walk is limited to the length recorded earlier, so a file that has grown since then is
    // cut there. The callback returns false when a write fails; a nonzero result other than
    // UPDATE_BLOCKS_READ_FAILED is therefore reported as a write error.
    int lWalk = UPDATE_ForEachBlock(fdIn.get(), pucBuf, UPDATE_BLOCK_SIZE, stImage.ulLength,
                                    [&](const unsigned char *pucBlock, size_t ulLen) {
                                        if (UPDATE_WriteFull(fdOut, pucBlock, ulLen) != 0) {
                                            return false;
                                        }
                                        *pulCrc = UPDATE_CrcStep(pucBlock, ulLen, *pulCrc);
                                        ullCopied += ulLen;
                                        return true;
                                    });
    if (lWalk == UPDATE_BLOCKS_READ_FAILED) {
        return PKG_Fail("%s: %s", stImage.strFile.c_str(), strerror(errno));
    }
    if (lWalk != 0) {
        return PKG_Fail("cannot write the package: %s", strerror(errno));
    }
    // The walk can end without an error and still be short. The table already written promises
    // ulLength bytes, and the offsets of the images after this one count on them, so a shorter
    // file must stop the build.
    if (ullCopied < stImage.ulLength) {
        return PKG_Fail("%s: %s", stImage.strFile.c_str(), "the file shrank while it was read");
    }
    return 0;
}

// Writes the head, then the images, and last the version text, which needs the CRC over those
// images. Expects fd at the start of an empty file, and images whose index and length have been
// checked.
int WritePackage(int fd, const char *pszVersion, const char *pszCompat, const std::vector<IMAGE_ARG_S> &images,
                 unsigned int ulCount, unsigned int *pulCrc, uint64_t *pullSize)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE, true);
    if (!pucBuf) {
        return PKG_Fail("out of memory");
    }
    // Head: texts, zero signature area, table; the version text follows with the CRC.
    std::vector<unsigned char> head(IMAGE_HEAD_SIZE, 0);
    // The text is copied without its NUL; the zeroed head supplies it. No length is tested here,
    // as PKG_CmdCreate puts the text through CheckCreateTexts first.
    memcpy(head.data() + IMAGE_COMPAT_OFFSET, pszCompat, strlen(pszCompat));
    memcpy(head.data() + IMAGE_SUBNUM_OFFSET, &ulCount, sizeof(ulCount));
    uint64_t ullOffset = IMAGE_HEAD_SIZE;
    for (const IMAGE_ARG_S &stImage : images) {
        SUB_IMAGE_S stEntry = {};
        UPDATE_CopyText(stEntry.FileName, BaseName(stImage.strFile));
        stEntry.FileLength = stImage.ulLength;
        stEntry.FileOffset = static_cast<unsigned int>(ullOffset);
        stEntry.FlashOffset = stImage.ulFlashOffset;
        // Data lies in command line order, while the entry goes to the place its index names. With
        // --image 2=a of 100 bytes and then --image 0=b, a starts at IMAGE_HEAD_SIZE and fills
        // entry 2, and b starts 100 bytes later and fills entry 0. Entry 1 stays zero, and length
        // 0 reads as absent.
        memcpy(head.data() + IMAGE_TABLE_OFFSET + stImage.ulIndex * SUB_IMAGE_SIZE, &stEntry, sizeof(stEntry));
        ullOffset += stImage.ulLength;
    }
    if (UPDATE_WriteFull(fd, head.data(), head.size()) != 0) {
        return PKG_Fail("cannot write the package: %s", strerror(errno));
    }
    // Initialized once for all images; starting again for each one would leave the CRC of the last
    // image only.
    unsigned int ulCrc = UPDATE_CRC_INIT;
    // Must go through the images in the same order as the loop above, because the offsets in the
    // table were added up in that order.
    for (const IMAGE_ARG_S &stImage : images) {
        int lRet = CopyImage(fd, stImage, pucBuf.get(), &ulCrc);
        if (lRet != 0) {
            return lRet;
        }
    }
    char szVersion[IMAGE_VERSION_SIZE] = {};
    // The CRC becomes the fourth component: A$B$C with CRC 1234 is stored as A$B$C$1234. The whole
    // field is written, including the zeros after the text.
    snprintf(szVersion, sizeof(szVersion), "%s$%u", pszVersion, ulCrc);
    // pwrite reaches back into the head, which was written with this field still zero, without
    // moving the file position.
    if (pwrite(fd, szVersion, sizeof(szVersion), IMAGE_VERSION_OFFSET) != static_cast<ssize_t>(sizeof(szVersion))) {
        return PKG_Fail("cannot write the package: %s", strerror(errno));
    }
    *pulCrc = ulCrc;
    *pullSize = ullOffset;
    return 0;
}

// Where a '$' text came through the shell in double quotes, $NAME was expanded (mostly to
// nothing): the usual reason for a missing component or an empty name.
constexpr const char QUOTING_HINT[] =
    " (in double quotes the shell replaces $NAME; use single quotes, or --inner/--second/--public and one --compat "
    "per board name)";

// The version text of --version, or of --inner, --second and --public. 0, or
// PKG_EXIT_BAD_INPUT after one line.
int VersionText(const char *pszVersion, const char *apszParts[3], std::string *pstrOut)
{
    // In the order of apszParts, since the messages below use the same index for both.
    constexpr const char *NAMES[3] = {"--inner", "--second", "--public"};
    bool bAny = apszParts[0] != nullptr || apszParts[1] != nullptr || apszParts[2] != nullptr;
    if (pszVersion != nullptr && bAny) {
        return PKG_Fail("create: give --version or --inner, --second and --public, not both");
    }
    // Taken over as it is; CheckCreateTexts counts its components later.
    if (pszVersion != nullptr) {
        *pstrOut = pszVersion;
        return 0;
    }
    pstrOut->clear();
    for (int i = 0; i < 3; ++i) {
        if (apszParts[i] == nullptr) {
            return PKG_Fail("create: needs --version, or all of --inner, --second and --public (%s is missing)",
                            NAMES[i]);
        }
        // A '$' inside one part would shift the components after it: a$b, c and d would join to
        // four components instead of three.
        if (strchr(apszParts[i], '$') != nullptr) {
            return PKG_Fail("create: %s %s: a component cannot hold '$', which separates them", NAMES[i],
                            PKG_Printable(apszParts[i]).c_str());
        }
        *pstrOut += (i ? "$" : "") + std::string(apszParts[i]);
    }
    return 0;
}

// The compatibility list of every --compat (each a name, or names joined by '$').
int CompatText(const std::vector<const char *> &values, std::string *pstrOut)
{
    pstrOut->clear();
    // Joins the values in the order given, so --compat A --compat 'B$C' becomes A$B$C. Only a
    // value that is empty as a whole is refused here; the joined list goes through
    // PKG_CheckCompatText later.
    for (const char *pszValue : values) {
        if (*pszValue == '\0') {
            return PKG_Fail("create: --compat: empty board name%s", QUOTING_HINT);
        }
        *pstrOut += (pstrOut->empty() ? "" : "$") + std::string(pszValue);
    }
    return 0;
}

// create's rules on what keeps a package from installing: refused unless --force, then a
// warning.
int CheckInstallable(const std::vector<IMAGE_ARG_S> &images, const BOARD_PROFILE_S *pstProfile,
                     unsigned int ulBoard, const PKG_ARCH_S &stArch, bool bForce,
                     std::vector<std::string> *pvecWarnings)
{
    std::vector<unsigned int> indexes;
    UniqueFd fdUpdater;
    PKG_UPDATER_FILE_S stUpdaterFile = {};
    for (const IMAGE_ARG_S &stImage : images) {
        indexes.push_back(stImage.ulIndex);
        if (stImage.ulIndex == PKG_UpdaterIndex(pstProfile)) {
            fdUpdater = UniqueFd(open(stImage.strFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat stFile = {};
            if (!fdUpdater.valid() || fstat(fdUpdater.get(), &stFile) != 0) {
                return PKG_Fail("%s: cannot read the image: %s", stImage.strFile.c_str(), strerror(errno));
            }
            stUpdaterFile = {fdUpdater.get(), 0, static_cast<uint64_t>(stFile.st_size)};
        }
    }
    std::vector<PKG_FINDING_S> findings;
    PKG_CheckInstallable(pstProfile, ulBoard, stArch, indexes, fdUpdater.valid() ? &stUpdaterFile : nullptr,
                         &findings);
    for (const PKG_FINDING_S &stFinding : findings) {
        if (!bForce) {
            return PKG_Fail("create: %s; --force builds it anyway", stFinding.strText.c_str());
        }
        pvecWarnings->push_back(stFinding.strText);
    }
    return 0;
}

// The customization archive as the device will unpack it: a warning for what it cannot
// read or leaves out, never a refusal (the device installs the rest of the package).
int CheckCustomArchive(const std::vector<IMAGE_ARG_S> &images, const BOARD_PROFILE_S *pstProfile,
                       std::vector<std::string> *pvecWarnings)
{
    unsigned int ulCustom = 0;
    if (!PKG_RoleIndex(pstProfile, PKG_ROLE_CUSTOM.pszName, &ulCustom)) {
        return 0;
    }
    for (const IMAGE_ARG_S &stImage : images) {
        if (stImage.ulIndex != ulCustom) {
            continue;
        }
        UniqueFd fd(open(stImage.strFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.valid()) {
            return PKG_Fail("%s: cannot read the image: %s", stImage.strFile.c_str(), strerror(errno));
        }
        PKG_CUSTOM_ARCHIVE_S stArchive;
        PKG_CheckCustomArchive(fd.get(), 0, stImage.ulLength, ulCustom, &stArchive, pvecWarnings);
    }
    return 0;
}

// create's rules on the texts: a refusal stops it, a warning is shown.
int CheckCreateTexts(const char *pszVersion, const char *pszCompat, std::vector<std::string> *pvecWarnings)
{
    std::vector<std::string> parts = PKG_VersionParts(pszVersion);
    // The hint is added only when components are missing. An unquoted $ has this effect: "A$B$C"
    // in double quotes usually arrives as just A, because the shell replaces $B and $C with
    // nothing. Too many components have another cause.
    if (parts.size() != 3) {
        return PKG_Fail("create: --version %s: expected three '$'-separated components INNER$SECOND$PUBLIC "
                        "(the CRC is added)%s",
                        PKG_Printable(pszVersion).c_str(), parts.size() < 3 ? QUOTING_HINT : "");
    }
    std::vector<PKG_FINDING_S> findings;
    // Counts the length the text will have in the package: the text itself, one '$' and
    // CRC_SUM_WIDTH for the CRC that WritePackage appends.
    PKG_CheckVersionText(parts, strlen(pszVersion) + 1 + CRC_SUM_WIDTH, &findings);
    // Both checks append to the same vector. Findings below this index belong to the version and
    // the rest to the compatibility list, which is how the loop below knows the option to name.
    size_t ulVersionFindings = findings.size();
    PKG_CheckCompatText(pszCompat, &findings);
    // Looks through all findings for a refusal before a single warning is stored. --force has no
    // influence on these rules.
    for (size_t i = 0; i < findings.size(); ++i) {
        if (findings[i].bRefused) {
            bool bVersion = i < ulVersionFindings;
            // The quoting hint depends on the word "empty" in the text of the finding, so
            // rewording that text in PKG_CheckCompatText also changes when the hint appears.
            return PKG_Fail("create: %s: %s%s", bVersion ? "--version" : "--compat", findings[i].strText.c_str(),
                            !bVersion && findings[i].strText.find("empty") != std::string::npos ? QUOTING_HINT : "");
        }
    }
    for (const PKG_FINDING_S &stFinding : findings) {
        pvecWarnings->push_back(stFinding.strText);
    }
    return 0;
}

// The device's own check of the package just written (still beside OUT): refused unless
// --force, then a warning with the device's line.
int CheckOnDevice(const char *pszWritten, const BOARD_PROFILE_S *pstProfile, unsigned int ulBoard,
                  const PKG_ARCH_S &stArch, bool bInstalledVersion, bool bForce,
                  std::vector<std::string> *pvecWarnings)
{
    UniqueFd fd;
    PKG_VIEW_S stView;
    int lRet = PKG_OpenPackage(pszWritten, false, true, &fd, &stView);
    if (lRet != 0) {
        return lRet;
    }
    const PKG_DEVICE_VERDICT_S stVerdict =
        PKG_CheckOnDevice({&stView, fd.get(), pstProfile, ulBoard, stArch.stElf, bInstalledVersion});
    if (stVerdict.strLine.empty()) {
        return 0;
    }
    if (!bForce) {
        return PKG_Fail("create: %s; --force builds it anyway", stVerdict.strText.c_str());
    }
    pvecWarnings->push_back(stVerdict.strText);
    return 0;
}

// What create wrote: the texts as the tool received them (a board name the shell took
// away shows here), and where each image goes.
void ReportCreated(const char *pszOut, unsigned int ulCount, uint64_t ullSize, unsigned int ulCrc,
                   const std::string &strSigned, const char *pszVersion, const char *pszCompat,
                   std::vector<IMAGE_ARG_S> images, const BOARD_PROFILE_S *pstProfile)
{
    FILE *pst = PKG_Out();
    fprintf(pst, "created %s: %u entries, %" PRIu64 " bytes, CRC %u, %s; version '%s', compatible '%s'\n",
            PKG_Printable(pszOut).c_str(), ulCount, ullSize, ulCrc, strSigned.c_str(),
            PKG_Printable(pszVersion).c_str(), PKG_Printable(pszCompat).c_str());
    std::sort(images.begin(), images.end(),
              [](const IMAGE_ARG_S &stA, const IMAGE_ARG_S &stB) { return stA.ulIndex < stB.ulIndex; });
    for (const IMAGE_ARG_S &stImage : images) {
        std::string strRoles;
        for (const PKG_ROLE_S *pstRole : PKG_RolesOf(pstProfile, stImage.ulIndex)) {
            strRoles += (strRoles.empty() ? " (" : ", ") + std::string(pstRole->pszName);
        }
        strRoles += strRoles.empty() ? "" : ")";
        std::string strWhere = "no partition";
        if (stImage.pstPart != nullptr) {
            std::string strPart =
                PKG_Printable(UPDATE_FieldText(stImage.pstPart->szName, sizeof(stImage.pstPart->szName)));
            strWhere = stImage.bOffsetGiven ? "as given; partition " + strPart + " starts at " +
                                                  PKG_Format("0x%08x", stImage.pstPart->ulOffset)
                                            : "start of partition " + strPart;
        } else if (stImage.bOffsetGiven) {
            strWhere = "as given";
        }
        fprintf(pst, "  entry %u%s %s: %u bytes at flash offset 0x%08x (%s)\n", stImage.ulIndex, strRoles.c_str(),
                PKG_Printable(BaseName(stImage.strFile)).c_str(), stImage.ulLength, stImage.ulFlashOffset,
                strWhere.c_str());
    }
}

}  // namespace

int PKG_CmdCreate(int argc, char **argv)
{
    const char *pszOut = nullptr;
    const char *pszVersion = nullptr;
    const char *apszParts[3] = {};
    std::vector<const char *> compatArgs;
    const char *pszCount = nullptr;
    const char *pszBoard = nullptr;
    const char *pszArch = nullptr;
    const char *pszInstalled = nullptr;
    bool bForce = false;
    bool bOverwrite = false;
    std::vector<const char *> imageArgs;
    PKG_KEY_ARGS_S stKeyArgs;
    const std::vector<PKG_OPTION_S> astOptions = WithKeyOptions({
        {"-o", PKG_OPTION_S::VALUE, &pszOut, nullptr, nullptr},
        {"--version", PKG_OPTION_S::VALUE, &pszVersion, nullptr, nullptr},
        {"--inner", PKG_OPTION_S::VALUE, &apszParts[0], nullptr, nullptr},
        {"--second", PKG_OPTION_S::VALUE, &apszParts[1], nullptr, nullptr},
        {"--public", PKG_OPTION_S::VALUE, &apszParts[2], nullptr, nullptr},
        {"--compat", PKG_OPTION_S::REPEATED, nullptr, &compatArgs, nullptr},
        {"--count", PKG_OPTION_S::VALUE, &pszCount, nullptr, nullptr},
        {"--board", PKG_OPTION_S::VALUE, &pszBoard, nullptr, nullptr},
        {"--arch", PKG_OPTION_S::VALUE, &pszArch, nullptr, nullptr},
        {"--installed-version", PKG_OPTION_S::VALUE, &pszInstalled, nullptr, nullptr},
        {"--force", PKG_OPTION_S::FLAG, nullptr, nullptr, &bForce},
        {"--overwrite", PKG_OPTION_S::FLAG, nullptr, nullptr, &bOverwrite},
        {"--image", PKG_OPTION_S::REPEATED, nullptr, &imageArgs, nullptr},
    }, &stKeyArgs);
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("create", argc, argv, astOptions.data(), astOptions.size(),
                                &positional, 0);
    if (lRet == 0) {
        lRet = PKG_CheckKeyArgs("create", stKeyArgs);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (pszOut == nullptr || (pszVersion == nullptr && apszParts[0] == nullptr && apszParts[1] == nullptr &&
                              apszParts[2] == nullptr) ||
        compatArgs.empty() || imageArgs.empty()) {
        return PKG_Fail("create: needs -o OUT, --version (or --inner, --second, --public), --compat and at least "
                        "one --image");
    }
    std::string strVersion;
    std::string strCompat;
    unsigned int ulBoard = 0;
    const BOARD_PROFILE_S *pstProfile = nullptr;
    const PKG_ARCH_S *pstArch = nullptr;
    lRet = VersionText(pszVersion, apszParts, &strVersion);
    if (lRet == 0) {
        lRet = CompatText(compatArgs, &strCompat);
    }
    if (lRet == 0) {
        lRet = PKG_ParseBoard("create", pszBoard, &ulBoard, &pstProfile);
    }
    if (lRet == 0) {
        lRet = PKG_ParseArch("create", pszArch, &pstArch);
    }
    if (lRet != 0) {
        return lRet;
    }
    pszVersion = strVersion.c_str();
    const char *pszCompat = strCompat.c_str();
    std::vector<IMAGE_ARG_S> images;
    unsigned int ulHighest = 0;
    for (const char *pszArg : imageArgs) {
        IMAGE_ARG_S stImage;
        lRet = ParseImageArg(pszArg, pstProfile, &stImage);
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
    // Warnings are shown once nothing refuses the package any more.
    std::vector<std::string> warnings;
    lRet = CheckCreateTexts(pszVersion, pszCompat, &warnings);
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
    lRet = CheckInstallable(images, pstProfile, ulBoard, *pstArch, bForce, &warnings);
    if (lRet == 0) {
        lRet = CheckCustomArchive(images, pstProfile, &warnings);
    }
    if (lRet != 0) {
        return lRet;
    }
    const char *apszKeyFiles[PKG_KEY_FILES];
    PKG_KeyFiles(stKeyArgs, apszKeyFiles);
    for (const char *pszOther : apszKeyFiles) {
        if (SameFile(pszOut, pszOther)) {
            return PKG_Fail("%s: -o names the key or passphrase file; it would be replaced", pszOut);
        }
    }
    // A release package is not replaced by a re-run with a typo.
    struct stat stExisting;
    if (!bOverwrite && lstat(pszOut, &stExisting) == 0) {
        return PKG_Fail("%s: exists already; --overwrite replaces it", pszOut);
    }
    PKG_SIGNING_S stSigning;
    lRet = PKG_LoadSigning(stKeyArgs, &stSigning);
    if (lRet != 0) {
        return lRet;
    }
    bool bSign = PKG_SignsRsa(stKeyArgs) || PKG_SignsP256(stKeyArgs);

    // The package is written beside OUT and checked there as the device checks it; a
    // refusal leaves OUT as it was and signs nothing.
    OutputFile stOut;
    lRet = stOut.Open(pszOut);
    unsigned int ulCrc = 0;
    if (lRet == 0) {
        lRet = WritePackage(stOut.fd(), pszVersion, pszCompat, images, ulCount, &ulCrc, &ullSize);
    }
    if (lRet == 0) {
        lRet = CheckOnDevice(stOut.TmpPath(), pstProfile, ulBoard, *pstArch, pszInstalled != nullptr, bForce,
                             &warnings);
    }
    if (lRet == 0) {
        for (const std::string &strWarning : warnings) {
            PKG_Warn("%s", strWarning.c_str());
        }
    }
    if (lRet == 0 && bSign) {
        lRet = PKG_SignFd(stOut.fd(), pszOut, &stSigning, nullptr);
    }
    if (lRet == 0) {
        lRet = stOut.Commit();
    }
    if (lRet != 0) {
        return lRet;
    }
    ReportCreated(pszOut, ulCount, ullSize, ulCrc, bSign ? ("signed with " + PKG_SigningText(stSigning)) : "not signed",
                  pszVersion, pszCompat, images, pstProfile);
    return 0;
}

// ---- sign, pubkey ---------------------------------------------------------------

int PKG_CmdSign(int argc, char **argv)
{
    PKG_KEY_ARGS_S stKeyArgs;
    const char *pszOut = nullptr;
    bool bForce = false;
    const std::vector<PKG_OPTION_S> astOptions = WithKeyOptions({
        {"-o", PKG_OPTION_S::VALUE, &pszOut, nullptr, nullptr},
        {"--force", PKG_OPTION_S::FLAG, nullptr, nullptr, &bForce},
    }, &stKeyArgs);
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("sign", argc, argv, astOptions.data(), astOptions.size(),
                                &positional, 1);
    if (lRet == 0) {
        lRet = PKG_CheckKeyArgs("sign", stKeyArgs);
    }
    if (lRet != 0) {
        return lRet;
    }
    if (positional.empty() || (!PKG_SignsRsa(stKeyArgs) && !PKG_SignsP256(stKeyArgs))) {
        return PKG_Fail("sign: needs PACKAGE and --key PRIVATE.pem, --ec-key P256.pem or both (or their "
                        "--sign-command, --ec-sign-command)");
    }
    const char *pszPackage = positional[0];
    if (pszOut != nullptr) {
        lRet = CheckOutputPath("sign", pszOut);
        if (lRet == 0 && SameFile(pszOut, pszPackage)) {
            lRet = PKG_Fail("%s: -o names the package; sign it in place without -o", pszOut);
        }
        const char *apszKeyFiles[PKG_KEY_FILES];
        PKG_KeyFiles(stKeyArgs, apszKeyFiles);
        for (const char *pszOther : apszKeyFiles) {
            if (lRet == 0 && SameFile(pszOut, pszOther)) {
                lRet = PKG_Fail("%s: -o names the key or passphrase file; it would be replaced", pszOut);
            }
        }
        if (lRet != 0) {
            return lRet;
        }
    }
    UniqueFd fd;
    PKG_VIEW_S stView;
    lRet = PKG_OpenPackage(pszPackage, pszOut == nullptr, true, &fd, &stView);
    if (lRet != 0) {
        return lRet;
    }
    // A package whose data does not match its CRC is refused by every device: signing it
    // would only hide the fault. The CRC and the digest to sign come from one read.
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
    // Adding the form a package lacks keeps the other; replacing a form takes --force.
    PKG_SIG_FORMS_S stForms = PKG_SigForms(stView.aucDigSig);
    if (!bForce && PKG_SignsRsa(stKeyArgs) && stForms.bRsa) {
        return PKG_Fail("%s: the package is signed already; --force replaces its signature", pszPackage);
    }
    if (!bForce && PKG_SignsP256(stKeyArgs) && stForms.bTrailer) {
        return PKG_Fail("%s: the package carries an ordered signature already; --force replaces it", pszPackage);
    }
    PKG_SIGNING_S stSigning;
    lRet = PKG_LoadSigning(stKeyArgs, &stSigning);
    if (lRet != 0) {
        return lRet;
    }
    const char *pszSigned = pszOut != nullptr ? pszOut : pszPackage;
    OutputFile stOut;
    if (pszOut != nullptr) {
        // The signed copy: the package's bytes, then the signature written into them.
        if (stView.ullSize > UINT32_MAX) {
            return PKG_Fail("%s: larger than a package can be", pszPackage);
        }
        lRet = stOut.Open(pszOut);
        if (lRet == 0 && UPDATE_UnpackFile(pszPackage, 0, static_cast<unsigned int>(stView.ullSize),
                                           stOut.TmpPath()) != 0) {
            lRet = PKG_Fail("%s: cannot copy the package: %s", pszOut, strerror(errno));
        }
        if (lRet != 0) {
            return lRet;
        }
    }
    // The copy holds the same bytes: the digest and block hashes counted above are its own.
    lRet = PKG_SignFd(pszOut != nullptr ? stOut.fd() : fd.get(), pszSigned, &stSigning, &stPass);
    if (lRet == 0 && pszOut != nullptr) {
        lRet = stOut.Commit();
    }
    if (lRet == 0 && pszOut == nullptr && fd.reset() != 0) {
        lRet = PKG_Fail("%s: cannot write the signature: %s", pszPackage, strerror(errno));
    }
    if (lRet != 0) {
        return lRet;
    }
    fprintf(PKG_Out(), "signed %s with %s\n", pszSigned, PKG_SigningText(stSigning).c_str());
    return 0;
}

int PKG_CmdPubkey(int argc, char **argv)
{
    PKG_KEY_ARGS_S stKeyArgs;
    const PKG_OPTION_S astOptions[] = {
        {"--key", PKG_OPTION_S::VALUE, &stKeyArgs.pszKey, nullptr, nullptr},
        {"--pass", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassFile, nullptr, nullptr},
        {"--pass-env", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassEnv, nullptr, nullptr},
        {"--pass-fd", PKG_OPTION_S::VALUE, &stKeyArgs.pszPassFd, nullptr, nullptr},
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
        return PKG_Fail("pubkey: needs --key KEY.pem (a public or private RSA or P-256 key)");
    }
    // RSA gives the lines of /.pub_key, P-256 the PEM key of /.pub_key_p256.
    PKG_KEY_S stKey;
    lRet = PKG_LoadKey(stKeyArgs, false, &stKey, PKG_KEY_ANY);
    if (lRet != 0) {
        return lRet;
    }
    size_t ulBits = PKG_KeyBits(stKey);
    // The limit is for RSA sizes. A P-256 key is far shorter for its strength and is left out of
    // the comparison. This only warns; the key is printed all the same.
    if (!PKG_KeyIsP256(stKey) && ulBits < PKG_MIN_STRONG_KEY_BITS) {
        PKG_Warn("%s: a %zu-bit key is weak; sign only test packages with it", stKeyArgs.pszKey, ulBits);
    }
    return PKG_PrintDeviceKey(stKey, stKeyArgs.pszKey);
}

// ---- extract --------------------------------------------------------------------

namespace {

// An entry to extract: its index, where it lies and what its file is called.
struct EXTRACT_S {
    unsigned int ulIndex;
    SUB_IMAGE_S stEntry;
    std::string strFileName;  // for --all: the role's name, or entryN
    bool bExecutable;         // the package's own updater
};

// The entry INDEX (a number or a role name) of the package, refused when it cannot be
// extracted whole.
int PickEntry(const char *pszPackage, const PKG_VIEW_S &stView, const BOARD_PROFILE_S *pstProfile,
              unsigned int ulIndex, EXTRACT_S *pstOut)
{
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
    uint64_t ullEnd = static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength;
    if (ullEnd > stView.ullSize) {
        uint64_t ullHave = stEntry.FileOffset < stView.ullSize ? stView.ullSize - stEntry.FileOffset : 0;
        PKG_Fail("%s: entry %u runs past the end of the package (%" PRIu64 " of its %u bytes are there); the package "
                 "is cut short, nothing written",
                 pszPackage, ulIndex, ullHave, stEntry.FileLength);
        return PKG_EXIT_CHECK_FAILED;
    }
    std::vector<const PKG_ROLE_S *> roles = PKG_RolesOf(pstProfile, ulIndex);
    pstOut->ulIndex = ulIndex;
    pstOut->stEntry = stEntry;
    pstOut->strFileName = roles.empty() ? PKG_Format("entry%u", ulIndex) : roles[0]->pszName;
    pstOut->bExecutable = ulIndex == PKG_UpdaterIndex(pstProfile);
    return 0;
}

// Copies an entry that lies wholly inside the package to the tool's standard output.
int ExtractToStdout(const char *pszPackage, int fd, const SUB_IMAGE_S &stEntry)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
    if (!pucBuf) {
        return PKG_Fail("out of memory");
    }
    // Reading the head has moved the position of this descriptor, so the start of the entry is set
    // explicitly.
    if (lseek(fd, static_cast<off_t>(stEntry.FileOffset), SEEK_SET) < 0) {
        return PKG_Fail("%s: %s", pszPackage, strerror(errno));
    }
    // PickEntry has checked that the entry ends inside the package, so an early end of file below
    // means that the file changed in the meantime.
    unsigned long ulLeft = stEntry.FileLength;
    while (ulLeft > 0) {
        long lRead = UPDATE_ReadFull(fd, pucBuf.get(), ulLeft < UPDATE_BLOCK_SIZE ? ulLeft : UPDATE_BLOCK_SIZE);
        // A result of 0 has to end the loop as well, since ulLeft would no longer shrink.
        if (lRead <= 0) {
            return PKG_Fail("%s: %s", pszPackage, lRead < 0 ? strerror(errno) : "the file shrank while it was read");
        }
        if (fwrite(pucBuf.get(), 1, static_cast<size_t>(lRead), PKG_Out()) != static_cast<size_t>(lRead)) {
            return PKG_Fail("standard output: %s", strerror(errno));
        }
        ulLeft -= static_cast<unsigned long>(lRead);
    }
    return 0;
}

// The device's own extraction into a file beside the target, renamed into place only
// when stCommit is called.
int ExtractToFile(const char *pszPackage, const EXTRACT_S &stPick, const std::string &strOut, OutputFile *pstOut)
{
    // pstOut belongs to the caller, which decides when to commit. If the extraction fails, the
    // temporary file goes away when that object is destroyed.
    int lRet = pstOut->Open(strOut.c_str());
    if (lRet == 0 && UPDATE_UnpackFile(pszPackage, stPick.stEntry.FileOffset, stPick.stEntry.FileLength,
                                       pstOut->TmpPath()) != 0) {
        lRet = PKG_Fail("%s: cannot extract entry %u to %s: %s", pszPackage, stPick.ulIndex, strOut.c_str(),
                        strerror(errno));
    }
    return lRet;
}

void ReportExtracted(const EXTRACT_S &stPick, const std::string &strOut)
{
    // The name stored in the entry is only shown and has no part in choosing the output path. It
    // is read with the size of its field, so the read does not depend on a closing NUL.
    fprintf(PKG_Out(), "extracted entry %u (%s, %u bytes) to %s\n", stPick.ulIndex,
            PKG_Printable(UPDATE_FieldText(stPick.stEntry.FileName, sizeof(stPick.stEntry.FileName))).c_str(),
            stPick.stEntry.FileLength, PKG_Printable(strOut).c_str());
}

// extract --all DIR: every entry of the table, or nothing when one of them cannot be.
int ExtractAll(const char *pszPackage, const PKG_VIEW_S &stView, const BOARD_PROFILE_S *pstProfile,
               const char *pszDir)
{
    std::vector<EXTRACT_S> picks;
    unsigned int ulEntries = static_cast<unsigned int>(stView.entries.size());
    // Stops at the smaller of the stored count and the entries held in the view, so PickEntry
    // cannot refuse an index from this loop as out of range.
    for (unsigned int i = 0; i < ulEntries && i < stView.ulCount; ++i) {
        // PickEntry treats an empty entry as an error, which is right for one asked for by index;
        // here gaps in the table are normal and are skipped.
        if (stView.entries[i].FileLength == 0) {
            continue;
        }
        EXTRACT_S stPick;
        // All entries are checked before the directory is made, so a package cut short leaves
        // nothing behind.
        int lRet = PickEntry(pszPackage, stView, pstProfile, i, &stPick);
        if (lRet != 0) {
            return lRet;
        }
        picks.push_back(stPick);
    }
    if (picks.empty()) {
        return PKG_Fail("%s: the table has no entry to extract", pszPackage);
    }
    struct stat st;
    // A directory that exists already is accepted, including a symbolic link to one, because stat
    // follows links. Only the last part of the path is created; missing parents are an error.
    if (mkdir(pszDir, 0755) != 0 && !(errno == EEXIST && stat(pszDir, &st) == 0 && S_ISDIR(st.st_mode))) {
        return PKG_Fail("%s: cannot make the directory: %s", pszDir, errno == EEXIST ? "not a directory" : strerror(errno));
    }
    // Held by pointer so that each OutputFile stays where it is while the vector grows, and its
    // destructor runs once. On an early return the vector destroys them all, which removes the
    // temporary files not yet committed.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (const EXTRACT_S &stPick : picks) {
        std::string strOut = std::string(pszDir) + "/" + stPick.strFileName;
        // The directory may be the one that holds the package, and a role's file name may be that
        // of the package itself.
        if (SameFile(strOut.c_str(), pszPackage)) {
            return PKG_Fail("%s: --all would replace the package", strOut.c_str());
        }
        outputs.push_back(std::make_unique<OutputFile>());
        int lRet = ExtractToFile(pszPackage, stPick, strOut, outputs.back().get());
        if (lRet != 0) {
            return lRet;
        }
    }
    // Every entry is written; only now do the files take their names.
    for (size_t i = 0; i < picks.size(); ++i) {
        int lRet = outputs[i]->Commit(picks[i].bExecutable);
        if (lRet != 0) {
            return lRet;
        }
        // Reported right after its own rename, so the lines printed match the files that have
        // taken their names even when a later Commit fails.
        ReportExtracted(picks[i], std::string(pszDir) + "/" + picks[i].strFileName);
    }
    return 0;
}

}  // namespace

int PKG_CmdExtract(int argc, char **argv)
{
    const char *pszOut = nullptr;
    const char *pszAll = nullptr;
    const char *pszBoard = nullptr;
    const PKG_OPTION_S astOptions[] = {
        {"-o", PKG_OPTION_S::VALUE, &pszOut, nullptr, nullptr},
        {"--all", PKG_OPTION_S::VALUE, &pszAll, nullptr, nullptr},
        {"--board", PKG_OPTION_S::VALUE, &pszBoard, nullptr, nullptr},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("extract", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 2);
    unsigned int ulBoard = 0;
    const BOARD_PROFILE_S *pstProfile = nullptr;
    if (lRet == 0) {
        lRet = PKG_ParseBoard("extract", pszBoard, &ulBoard, &pstProfile);
    }
    if (lRet != 0) {
        return lRet;
    }
    bool bAll = pszAll != nullptr;
    if (positional.empty() || (bAll ? positional.size() != 1 || pszOut != nullptr
                                    : positional.size() != 2 || pszOut == nullptr)) {
        return PKG_Fail("extract: needs PACKAGE INDEX -o FILE, or PACKAGE --all DIR");
    }
    const char *pszPackage = positional[0];
    unsigned int ulIndex = 0;
    if (!bAll && !PKG_ParseU32(positional[1], &ulIndex) && !PKG_RoleIndex(pstProfile, positional[1], &ulIndex)) {
        return PKG_Fail("extract: %s: not an entry index or a role of board %u (roles: %s)",
                        PKG_Printable(positional[1]).c_str(), ulBoard, PKG_RoleNames(pstProfile).c_str());
    }
    bool bStdout = !bAll && strcmp(pszOut, "-") == 0;
    if (bAll && *pszAll == '\0') {
        return PKG_Fail("extract: --all: empty path");
    }
    if (!bAll && !bStdout) {
        lRet = CheckOutputPath("extract", pszOut);
        if (lRet != 0) {
            return lRet;
        }
        if (SameFile(pszOut, pszPackage)) {
            return PKG_Fail("%s: -o names the package; it would be replaced", pszOut);
        }
    }
    UniqueFd fd;
    PKG_VIEW_S stView;
    lRet = PKG_OpenPackage(pszPackage, false, true, &fd, &stView);
    if (lRet != 0) {
        return lRet;
    }
    if (bAll) {
        return ExtractAll(pszPackage, stView, pstProfile, pszAll);
    }
    EXTRACT_S stPick;
    lRet = PickEntry(pszPackage, stView, pstProfile, ulIndex, &stPick);
    if (lRet != 0) {
        return lRet;
    }
    if (bStdout) {
        return ExtractToStdout(pszPackage, fd.get(), stPick.stEntry);
    }
    OutputFile stOut;
    lRet = ExtractToFile(pszPackage, stPick, pszOut, &stOut);
    if (lRet == 0) {
        lRet = stOut.Commit(stPick.bExecutable);
    }
    if (lRet == 0) {
        ReportExtracted(stPick, pszOut);
    }
    return lRet;
}

namespace {

struct COMMAND_S {
    const char *pszName;
    int (*pfnRun)(int argc, char **argv);
};
// Both the lookup and the call in RunCommand use this table, so a new command needs a row here.
// Names must match exactly.
constexpr COMMAND_S COMMANDS[] = {
    {"create", PKG_CmdCreate}, {"sign", PKG_CmdSign},       {"pubkey", PKG_CmdPubkey},
    {"info", PKG_CmdInfo},     {"extract", PKG_CmdExtract}, {"roles", PKG_CmdRoles},
};

int RunCommand(int argc, char **argv)
{
    // Falls back to an empty text because argv[1] must not be read as a string when no argument
    // was given.
    std::string_view svCmd(argc >= 2 ? argv[1] : "");
    if (argc < 2) {
        return PKG_Fail("no command given (update-pkg --help lists them)");
    }
    if (svCmd == "-h" || svCmd == "--help" || svCmd == "help") {
        // Only the word help takes a command name: help create shows the text for create, whereas
        // --help create shows the general usage.
        if (argc >= 3 && svCmd == "help") {
            return PKG_ShowCommandHelp(argv[2], PKG_Out())
                       ? 0
                       : PKG_Fail("help: unknown command %s (update-pkg --help lists them)",
                                  PKG_Printable(argv[2]).c_str());
        }
        PKG_ShowUsage(PKG_Out());
        return 0;
    }
    if (svCmd == "--version" || svCmd == "version") {
        fprintf(PKG_Out(), "update-pkg %s\ndigest seed 0x%02x, addend 0x%02x\ndefault board %d\n", UPDATE_VERSION,
                static_cast<unsigned>(UPDATE_DIGEST_SEED), static_cast<unsigned>(UPDATE_DIGEST_ADDEND),
                UPDATE_BOARD_ID);
        return 0;
    }
    for (const COMMAND_S &stCmd : COMMANDS) {
        if (svCmd == stCmd.pszName) {
            // Drops the program and command names, so argv[0] of a command is its first own
            // argument.
            int lRet = stCmd.pfnRun(argc - 2, argv + 2);
            // A command that has only shown its help counts as success; other results become the
            // exit status as they are.
            return lRet == PKG_HELP_SHOWN ? 0 : lRet;
        }
    }
    return PKG_Fail("unknown command %s (update-pkg --help lists them)", PKG_Printable(argv[1]).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // Must come before RunCommand, whose commands write through PKG_Out().
    if (PKG_InitOutput() != 0) {
        return PKG_Fail("cannot set up the output: %s", strerror(errno));
    }
    int lRet = RunCommand(argc, argv);
    // Runs after a failed command too. The error of the command takes precedence; if it succeeded,
    // a failure to finish the output still makes the exit status nonzero.
    int lOut = PKG_FinishOutput();
    return lRet != 0 ? lRet : lOut;
}
