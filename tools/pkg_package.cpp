// SPDX-License-Identifier: Apache-2.0
#include "pkg_package.h"

#include "base/block_io.h"
#include "base/text_util.h"
#include "package/compat.h"
#include "package/oem_archive.h"
#include "package/ver_cmp.h"
#include "pkg_cli.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Widths of the version components the device keeps: inner, second, public.
constexpr size_t VERSION_COMPONENT_WIDTH[3] = {VERSION_INNER_WIDTH, VERSION_SECOND_WIDTH, VERSION_PUB_WIDTH};
// Shares its index with VERSION_COMPONENT_WIDTH and with the first three parts of a split version
// text, so all three must stay in the same order.
constexpr const char *VERSION_COMPONENT_NAME[3] = {"inner version", "second component", "public version"};

// pread of a whole field; what lies past the end of the file reads as zeros.
bool ReadField(int fd, void *pBuf, size_t ulLen, off_t llOffset)
{
    // The buffer is cleared first because a field may lie partly or wholly past the end of the
    // file: the read then fills only the front, its byte count is ignored, and the rest must
    // already be zero. Only bError makes the call fail.
    memset(pBuf, 0, ulLen);
    bool bError = false;
    (void)UPDATE_PreadUntil(fd, pBuf, ulLen, llOffset, &bError);
    return !bError;
}

const char *NotRegular(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "is a directory, not a package";
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO; packages are read from regular files";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "is a device; packages are read from regular files";
    }
    return "is not a regular file";
}

}  // namespace

// Works from the outside in: file type, size, fixed head fields, then the table, each step relying
// on the one before. pstView is filled along the way, so after a failure it may hold only part of
// the package, and pFd may still own an open descriptor.
int PKG_OpenPackage(const char *pszPath, bool bWrite, bool bNeedTable, UniqueFd *pFd, PKG_VIEW_S *pstView)
{
    // O_NONBLOCK keeps a read-only open of a FIFO from waiting for a writer, so the type check
    // below can reject it. The type is checked on the open descriptor, not the path, so it
    // describes the very file that is read afterwards.
    pFd->reset(open(pszPath, (bWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A directory fails here with EISDIR only when opened for writing; a read-only open succeeds
    // and the S_ISREG test catches it. Both ways give the same message.
    if (!pFd->valid() && errno == EISDIR) {
        return PKG_Fail("%s: %s", pszPath, NotRegular(S_IFDIR));
    }
    if (!pFd->valid()) {
        return PKG_Fail("%s: cannot open the package: %s", pszPath, strerror(errno));
    }
    struct stat st;
    if (fstat(pFd->get(), &st) != 0) {
        return PKG_Fail("%s: %s", pszPath, strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return PKG_Fail("%s: %s", pszPath, NotRegular(st.st_mode));
    }
    pstView->strPath = pszPath;
    pstView->ullSize = static_cast<unsigned long long>(st.st_size);
    if (st.st_size == 0) {
        return PKG_Fail("%s: empty file, not a package", pszPath);
    }
    // A file of exactly IMAGE_TABLE_OFFSET bytes passes; any table entries its count promises then
    // read as zeros.
    if (st.st_size < IMAGE_TABLE_OFFSET) {
        return PKG_Fail("%s: %lld bytes, too short to be a package (the table count is at offset %d)", pszPath,
                        static_cast<long long>(st.st_size), IMAGE_SUBNUM_OFFSET);
    }
    char szVersion[IMAGE_VERSION_SIZE];
    char szCompat[IMAGE_COMPAT_SIZE];
    std::vector<SUB_IMAGE_S> entries;
    if (!ReadField(pFd->get(), szVersion, sizeof(szVersion), IMAGE_VERSION_OFFSET) ||
        !ReadField(pFd->get(), szCompat, sizeof(szCompat), IMAGE_COMPAT_OFFSET) ||
        !ReadField(pFd->get(), pstView->aucDigSig, sizeof(pstView->aucDigSig), IMAGE_DIGSIG_OFFSET) ||
        !ReadField(pFd->get(), &pstView->ulCount, sizeof(pstView->ulCount), IMAGE_SUBNUM_OFFSET)) {
        return PKG_Fail("%s: cannot read the head: %s", pszPath, strerror(errno));
    }
    pstView->strVersion = std::string(UPDATE_FieldText(szVersion, sizeof(szVersion)));
    pstView->strCompat = std::string(UPDATE_FieldText(szCompat, sizeof(szCompat)));
    // The buffers are exactly as wide as the fields, with no spare byte for a terminator. A field
    // filled to its last byte has no NUL, and this is recorded so that a caller can tell it from
    // text that ends properly.
    pstView->bVersionUnended = memchr(szVersion, '\0', sizeof(szVersion)) == nullptr;
    pstView->bCompatUnended = memchr(szCompat, '\0', sizeof(szCompat)) == nullptr;
    // Without bNeedTable a count of 0 is accepted and leaves entries empty.
    if (bNeedTable && pstView->ulCount == 0) {
        return PKG_Fail("%s: the sub-image table count is 0: not a package (devices refuse it)", pszPath);
    }
    // The count comes straight from the file, so it is capped before it sizes the allocation and
    // the read. ulCount keeps the stored value, so loops over entries must use entries.size().
    unsigned int ulShown = pstView->ulCount < PKG_HEAD_TABLE_ENTRIES ? pstView->ulCount : PKG_HEAD_TABLE_ENTRIES;
    pstView->entries.assign(ulShown, SUB_IMAGE_S{});
    if (ulShown > 0 &&
        !ReadField(pFd->get(), pstView->entries.data(), ulShown * sizeof(SUB_IMAGE_S), IMAGE_TABLE_OFFSET)) {
        return PKG_Fail("%s: cannot read the sub-image table: %s", pszPath, strerror(errno));
    }
    return 0;
}

std::vector<std::string> PKG_VersionParts(const std::string &strVersion)
{
    std::vector<std::string> parts;
    for (std::string_view sv : PKG_Split(strVersion, '$')) {
        parts.emplace_back(sv);
    }
    return parts;
}

// The CRC is the fourth '$' part: "a$b$c$123" hands "123" to the conversion. With fewer than four
// parts the result is 0, which a caller can't tell from a stored CRC of 0.
unsigned int PKG_StoredCrc(const std::string &strVersion)
{
    std::vector<std::string> parts = PKG_VersionParts(strVersion);
    return parts.size() >= 4 ? UPDATE_CrcSumValue(parts[3].c_str()) : 0;
}

// The text is cut to VERSION_PUB_WIDTH before anything is tested, so a 'T' beyond that width
// doesn't count. A kept text ending in 'T' is accepted without being parsed.
bool PKG_PublicVersionParses(const std::string &strPub)
{
    char szType[6];
    char szValue[10];
    int bC = 0;
    std::string strKept = strPub.substr(0, VERSION_PUB_WIDTH);
    return (!strKept.empty() && strKept.back() == 'T') || VER_Parse(strKept.c_str(), szType, szValue, &bC) == 0;
}

void PKG_CheckVersionText(const std::vector<std::string> &parts, size_t ulTextLen,
                          std::vector<PKG_FINDING_S> *pvecFindings)
{
    for (size_t i = 0; i < 3 && i < parts.size(); ++i) {
        if (parts[i].size() > VERSION_COMPONENT_WIDTH[i]) {
            pvecFindings->push_back({true, PKG_Format("the %s is %zu characters long; devices keep %zu",
                                                      VERSION_COMPONENT_NAME[i], parts[i].size(),
                                                      VERSION_COMPONENT_WIDTH[i])});
        }
    }
    // The text, '$' and the CRC digits (the ten the device reads) end inside the field.
    if (ulTextLen > IMAGE_VERSION_SIZE - 1) {
        // A text of exactly IMAGE_VERSION_SIZE - 1 characters still passes, leaving one byte for
        // the terminating NUL.
        pvecFindings->push_back({true, PKG_Format("the version text with its CRC is %zu characters; the field holds %d",
                                                  ulTextLen, IMAGE_VERSION_SIZE - 1)});
    }
    // With fewer than three parts there is no public version to test, so nothing is added here
    // about the missing part.
    if (parts.size() >= 3 && !PKG_PublicVersionParses(parts[2])) {
        pvecFindings->push_back(
            {false, PKG_Format("public version '%s' does not parse; devices take it as newer only when forced",
                               PKG_Printable(parts[2]).c_str())});
    }
}

void PKG_CheckCompatText(std::string_view svCompat, std::vector<PKG_FINDING_S> *pvecFindings)
{
    if (svCompat.size() > IMAGE_COMPAT_SIZE - 1) {
        pvecFindings->push_back({true, PKG_Format("the compatibility list is %zu characters; the field holds %d",
                                                  svCompat.size(), IMAGE_COMPAT_SIZE - 1)});
    }
    std::vector<std::string_view> names = PKG_Split(svCompat, '$');
    if (names.size() > static_cast<size_t>(COMPAT_MAX_NAMES)) {
        pvecFindings->push_back({true, PKG_Format("%zu board names; devices examine only the first %d",
                                                  names.size(), COMPAT_MAX_NAMES)});
    }
    bool bEmptyReported = false;
    for (std::string_view svName : names) {
        // An empty name is reported once however many there are; later ones fall to the width
        // test, which a length of 0 can't meet. Names past COMPAT_MAX_NAMES are still checked.
        if (svName.empty() && !bEmptyReported) {
            pvecFindings->push_back({true, svCompat.empty() ? std::string("the compatibility list is empty")
                                                            : std::string("an empty board name in the compatibility list")});
            bEmptyReported = true;
        } else if (svName.size() > COMPAT_NAME_WIDTH) {
            pvecFindings->push_back(
                {false, PKG_Format("board name '%s' is %zu characters; devices compare only its first %zu ('%s')",
                                   PKG_Printable(svName).c_str(), svName.size(), COMPAT_NAME_WIDTH,
                                   PKG_Printable(svName.substr(0, COMPAT_NAME_WIDTH)).c_str())});
        }
    }
}

void PKG_CheckCustomArchive(int fd, uint64_t ullOffset, uint64_t ullLength, unsigned int ulIndex,
                            PKG_CUSTOM_ARCHIVE_S *pstArchive, std::vector<std::string> *pvecWarnings)
{
    // Names shown in one warning; the JSON report lists them all.
    constexpr size_t SHOWN_MAX = 10;
    *pstArchive = PKG_CUSTOM_ARCHIVE_S();
    std::vector<OEM_ZIP_ENTRY_S> vecEntries;
    if (UPDATE_ReadZipEntriesAt(fd, ullOffset, ullLength, &vecEntries) != 0) {
        pvecWarnings->push_back(PKG_Format("entry %u (custom) is no zip archive whose directory devices read: they "
                                           "extract nothing of it",
                                           ulIndex));
        return;
    }
    pstArchive->bZip = true;
    std::string strNames;
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        const char *pszWhy = UPDATE_OemEntryRefusal(vecEntries, i);
        if (pszWhy == nullptr) {
            continue;
        }
        if (pstArchive->leftOut.size() < SHOWN_MAX) {
            strNames += PKG_Format("%s%s (%s)", strNames.empty() ? "" : ", ",
                                   PKG_Printable(vecEntries[i].strName).c_str(), pszWhy);
        }
        pstArchive->leftOut.push_back({vecEntries[i].strName, pszWhy});
    }
    if (pstArchive->leftOut.empty()) {
        return;
    }
    if (pstArchive->leftOut.size() > SHOWN_MAX) {
        strNames += PKG_Format(" and %zu more", pstArchive->leftOut.size() - SHOWN_MAX);
    }
    pvecWarnings->push_back(PKG_Format("entry %u (custom): devices leave out %zu of its %zu archive entries: %s",
                                       ulIndex, pstArchive->leftOut.size(), vecEntries.size(), strNames.c_str()));
}
