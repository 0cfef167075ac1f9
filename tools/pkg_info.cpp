// SPDX-License-Identifier: Apache-2.0
// update-pkg info: everything a device would see in a package, as text or as JSON.
#include "base/text_util.h"
#include "flash/board_profile.h"
#include "package/compat.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/ordered_sig.h"
#include "package/package_pass.h"
#include "package/ver_cmp.h"
#include "pkg_arch.h"
#include "pkg_cli.h"
#include "pkg_commands.h"
#include "pkg_device_check.h"
#include "pkg_keys.h"
#include "pkg_package.h"
#include "pkg_roles.h"
#include "update_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>

namespace {

// Reads a package once into a REPORT_S, lets a row of checks add states, warnings and a failure
// flag to it, and prints the result as text or JSON. PKG_CmdInfo drives this: it settles the
// options, opens the package, fills the entries and checksums, then runs the checks, which work on
// the report and do not print results themselves. Trouble in the package ends up in the report,
// while a failed read or a bad argument stops the command with a message. The printers come last
// and only read the report, so anything they show must be in it by then.
struct ENTRY_S {
    unsigned int ulIndex;
    SUB_IMAGE_S st;
    bool bEmpty;
    std::vector<std::string> roles;
    std::string strSha256;  // of the entry's bytes; empty when it is empty or not wholly in the file
};

// State of an entry that a package may go without, here the updater and the customization. The
// index is kept even when the entry is absent, because both printers name it.
struct OPTIONAL_ENTRY_S {
    unsigned int ulIndex = 0;
    bool bPresent = false;
    unsigned int ulLength = 0;
};

struct REPORT_S {
    PKG_VIEW_S stView;
    std::vector<std::string> parts;
    bool bPubParses = false;
    std::vector<std::string> compat;
    unsigned int ulBoard = UPDATE_BOARD_ID;
    std::vector<ENTRY_S> entries;
    OPTIONAL_ENTRY_S stUpdater;
    OPTIONAL_ENTRY_S stCustom;
    bool bArchiveRead = false;  // the customization entry lies wholly in the file and was looked into
    PKG_CUSTOM_ARCHIVE_S stArchive;
    bool bHasCrcSum = false;
    unsigned int ulStoredCrc = 0;
    unsigned int ulComputedCrc = 0;
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};  // counted with --pub-key
    std::string strSignature;  // "not signed", "good", "bad", "not checked"
    std::string strSignatureDetail;
    std::string strOrderedSig;  // "absent", "good", "bad", "not checked"
    std::string strOrderedSigDetail;
    const char *pszBoardType = nullptr;
    bool bCompatible = false;
    const char *pszInstalled = nullptr;
    int lCompare = 0;
    std::string strCompareDetail;
    std::string strSha256;  // of the whole file
    unsigned long long ullExpectedSize = 0;  // where the last entry ends; the file is cut short below it
    std::string strDeviceRefuses;  // the device's refusal line; empty when it accepts the package
    std::vector<std::string> warnings;
    // Sets the exit status and the "ok" of the JSON document. After the CRC comparison has given
    // it its first value, checks may only raise it.
    bool bFailed = false;
};

// A missing component reads as an empty text, so callers can ask for component 3 of a version that
// has only two.
std::string Part(const REPORT_S &stReport, size_t i)
{
    return i < stReport.parts.size() ? stReport.parts[i] : std::string();
}

std::vector<std::string> RolesOf(const BOARD_PROFILE_S *pstProfile, unsigned int ulIndex)
{
    std::vector<std::string> roles;
    for (const PKG_ROLE_S *pstRole : PKG_RolesOf(pstProfile, ulIndex)) {
        roles.push_back(pstRole->pszName);
    }
    return roles;
}

OPTIONAL_ENTRY_S Optional(const REPORT_S &stReport, unsigned int ulIndex)
{
    OPTIONAL_ENTRY_S stOut;
    stOut.ulIndex = ulIndex;
    // As the device reads it: at or beyond the count, or of length 0, the entry is absent.
    if (ulIndex < stReport.stView.entries.size() && ulIndex < stReport.stView.ulCount) {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(stReport.stView.entries.data(),
                                                         static_cast<unsigned int>(stReport.stView.entries.size()),
                                                         ulIndex);
        stOut.bPresent = pstEntry != nullptr;
        stOut.ulLength = pstEntry != nullptr ? pstEntry->FileLength : 0;
    }
    return stOut;
}

// With bFails false the text is only shown. The "or" keeps a failure found earlier from being
// cleared by a mere warning that follows it.
void Warn(REPORT_S *pstReport, const std::string &strText, bool bFails)
{
    pstReport->warnings.push_back(strText);
    pstReport->bFailed = pstReport->bFailed || bFails;
}

// Why the head cannot be a package, or an empty text: what info says instead of a report.
std::string NotAPackage(const PKG_VIEW_S &stView)
{
    if (stView.ulCount == 0) {
        return "the sub-image table count is 0";
    }
    if (std::any_of(stView.strVersion.begin(), stView.strVersion.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return "the version text holds bytes that are not text";
    }
    // A package cut short (a download that stopped) still has an entry that starts in it.
    unsigned int ulUsed = std::min(stView.ulCount, static_cast<unsigned int>(stView.entries.size()));
    for (unsigned int i = 0; i < ulUsed; ++i) {
        const SUB_IMAGE_S &stEntry = stView.entries[i];
        if (stEntry.FileLength != 0 &&
            (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength <= stView.ullSize ||
             (stEntry.FileOffset >= IMAGE_HEAD_SIZE && stEntry.FileOffset < stView.ullSize))) {
            return std::string();
        }
    }
    return "no entry of the table lies inside the file";
}

std::string Hex(const unsigned char *puc, size_t ulLen)
{
    std::string str;
    for (size_t i = 0; i < ulLen; ++i) {
        str += PKG_Format("%02x", puc[i]);
    }
    return str;
}

// The length the table says the file has: the end of its last entry (at least the head).
unsigned long long ExpectedSize(const REPORT_S &stReport)
{
    unsigned long long ullEnd = IMAGE_HEAD_SIZE;
    for (const ENTRY_S &stEntry : stReport.entries) {
        if (!stEntry.bEmpty && stEntry.ulIndex < stReport.stView.ulCount) {
            ullEnd = std::max<unsigned long long>(ullEnd, static_cast<uint64_t>(stEntry.st.FileOffset) +
                                                              stEntry.st.FileLength);
        }
    }
    return ullEnd;
}

// The one read of the package: CRC, the digest when there is a key to check it with,
// and the SHA-256 of the whole file and of every entry that lies wholly inside it.
int ReadPackage(int fd, bool bDigest, REPORT_S *pstReport, UPDATE_PASS_S *pstPass)
{
    pstPass->bCrc = true;
    pstPass->bDigest = bDigest;
    pstPass->bFileSha256 = true;
    for (const ENTRY_S &stEntry : pstReport->entries) {
        UPDATE_PASS_RANGE_S stRange;
        stRange.ullOffset = stEntry.st.FileOffset;
        stRange.ullLength = stEntry.bEmpty ? 0 : stEntry.st.FileLength;
        pstPass->ranges.push_back(stRange);
    }
    if (UPDATE_ReadPass(fd, pstPass) != 0) {
        return PKG_Fail("%s: cannot read the package", pstReport->stView.strPath.c_str());
    }
    pstReport->ulComputedCrc = pstPass->ulCrc;
    memcpy(pstReport->aucDigest, pstPass->aucDigest, sizeof(pstReport->aucDigest));
    pstReport->strSha256 = Hex(pstPass->aucFileSha256, sizeof(pstPass->aucFileSha256));
    for (size_t i = 0; i < pstReport->entries.size(); ++i) {
        const UPDATE_PASS_RANGE_S &stRange = pstPass->ranges[i];
        if (!pstReport->entries[i].bEmpty && stRange.bWhole) {
            pstReport->entries[i].strSha256 = Hex(stRange.aucSha256, sizeof(stRange.aucSha256));
        }
    }
    return 0;
}

// What keeps the package from installing on the board (the rules create refuses), and
// bytes after the head that no entry the device reads covers.
int CheckInstallable(int fd, const BOARD_PROFILE_S *pstProfile, const PKG_ARCH_S &stArch, REPORT_S *pstReport)
{
    const PKG_VIEW_S &stView = pstReport->stView;
    std::vector<unsigned int> used;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const ENTRY_S &stEntry : pstReport->entries) {
        if (!stEntry.bEmpty && stEntry.ulIndex < stView.ulCount) {
            used.push_back(stEntry.ulIndex);
            ranges.emplace_back(stEntry.st.FileOffset,
                                static_cast<uint64_t>(stEntry.st.FileOffset) + stEntry.st.FileLength);
        }
    }
    PKG_UPDATER_FILE_S stUpdaterFile = {};
    if (pstReport->stUpdater.bPresent) {
        const SUB_IMAGE_S &stUpdater = stView.entries[pstReport->stUpdater.ulIndex];
        unsigned char ucProbe = 0;
        if (stUpdater.FileLength > 0 && pread(fd, &ucProbe, 1, static_cast<off_t>(stUpdater.FileOffset)) < 0) {
            return PKG_Fail("%s: cannot read the package's updater: %s", stView.strPath.c_str(), strerror(errno));
        }
        stUpdaterFile = {fd, stUpdater.FileOffset, stUpdater.FileLength};
    }
    std::vector<PKG_FINDING_S> findings;
    PKG_CheckInstallable(pstProfile, pstReport->ulBoard, stArch, used,
                         pstReport->stUpdater.bPresent ? &stUpdaterFile : nullptr, &findings);
    for (const PKG_FINDING_S &stFinding : findings) {
        Warn(pstReport, stFinding.strText, false);
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t ullCovered = IMAGE_HEAD_SIZE;
    auto Gap = [pstReport](uint64_t ullFrom, uint64_t ullTo) {
        Warn(pstReport,
             PKG_Format("bytes %llu to %llu (%llu bytes) belong to no entry", static_cast<unsigned long long>(ullFrom),
                        static_cast<unsigned long long>(ullTo - 1), static_cast<unsigned long long>(ullTo - ullFrom)),
             false);
    };
    for (const auto &stRange : ranges) {
        if (stRange.first > ullCovered && ullCovered < stView.ullSize) {
            Gap(ullCovered, std::min<uint64_t>(stRange.first, stView.ullSize));
        }
        ullCovered = std::max(ullCovered, stRange.second);
    }
    if (ullCovered < stView.ullSize) {
        Gap(ullCovered, stView.ullSize);
    }
    return 0;
}

// The device's own check of the table (the install plan of the request "all"), on the
// file already open: it reads only the package updater's headers.
void CheckOnDevice(int fd, const BOARD_PROFILE_S *pstProfile, const PKG_ARCH_S &stArch, REPORT_S *pstReport)
{
    const PKG_DEVICE_VERDICT_S stVerdict = PKG_CheckOnDevice(
        {&pstReport->stView, fd, pstProfile, pstReport->ulBoard, stArch.stElf, pstReport->pszInstalled != nullptr});
    pstReport->strDeviceRefuses = stVerdict.strLine;
    if (!stVerdict.strLine.empty()) {
        Warn(pstReport, stVerdict.strText, false);
    }
}

// The customization entry as the device unpacks it.
void CheckCustomArchive(int fd, REPORT_S *pstReport)
{
    const OPTIONAL_ENTRY_S &stCustom = pstReport->stCustom;
    if (!stCustom.bPresent) {
        return;
    }
    const SUB_IMAGE_S &stEntry = pstReport->stView.entries[stCustom.ulIndex];
    if (static_cast<uint64_t>(stEntry.FileOffset) + stEntry.FileLength > pstReport->stView.ullSize) {
        return;  // cut short: said by the table check
    }
    pstReport->bArchiveRead = true;
    PKG_CheckCustomArchive(fd, stEntry.FileOffset, stEntry.FileLength, stCustom.ulIndex, &pstReport->stArchive,
                           &pstReport->warnings);
}

// An entry that starts inside the head or ends past the file fails the check. Overlaps and odd
// names are only warned about. Empty entries are skipped, as their offset and name say nothing
// about the data.
void CheckTable(REPORT_S *pstReport)
{
    const PKG_VIEW_S &stView = pstReport->stView;
    if (stView.ulCount == 0) {
        Warn(pstReport, "the sub-image table count is 0: devices refuse the package", true);
    } else if (stView.ulCount > PKG_HEAD_TABLE_ENTRIES) {
        // With a head of 14 entries, a count of 20 is reported as entries 14 to 19 not shown.
        Warn(pstReport,
             PKG_Format("the table count %u is more than the %u entries the head holds; entries %u to %u would lie in "
                        "the image data and are not shown (no board uses them)",
                        stView.ulCount, PKG_HEAD_TABLE_ENTRIES, PKG_HEAD_TABLE_ENTRIES, stView.ulCount - 1),
             false);
    }
    for (size_t i = 0; i < pstReport->entries.size(); ++i) {
        const ENTRY_S &stA = pstReport->entries[i];
        if (stA.bEmpty) {
            continue;
        }
        uint64_t ullEnd = static_cast<uint64_t>(stA.st.FileOffset) + stA.st.FileLength;
        if (stA.st.FileOffset < IMAGE_HEAD_SIZE) {
            Warn(pstReport,
                 PKG_Format("entry %u starts at %u, inside the %d-byte head", stA.ulIndex, stA.st.FileOffset,
                            IMAGE_HEAD_SIZE),
                 true);
        }
        if (ullEnd > stView.ullSize) {
            Warn(pstReport,
                 PKG_Format("entry %u ends at %llu, past the end of the file (%llu bytes)", stA.ulIndex,
                            static_cast<unsigned long long>(ullEnd), stView.ullSize),
                 true);
        }
        // Looking only at earlier entries reports each overlapping pair once and never compares an
        // entry with itself.
        for (size_t j = 0; j < i; ++j) {
            const ENTRY_S &stB = pstReport->entries[j];
            uint64_t ullEndB = static_cast<uint64_t>(stB.st.FileOffset) + stB.st.FileLength;
            // Both ranges exclude their end, so neighbours do not overlap: for 1000 to 1500 and
            // 1500 to 2000, the test 1500 < 1500 is false. An entry from 1400 on would pass both
            // tests and be reported.
            if (!stB.bEmpty && stA.st.FileOffset < ullEndB && stB.st.FileOffset < ullEnd) {
                Warn(pstReport, PKG_Format("entries %u and %u overlap", stB.ulIndex, stA.ulIndex), false);
            }
        }
        std::string_view svName = UPDATE_FieldText(stA.st.FileName, sizeof(stA.st.FileName));
        // A name as long as its field leaves no room for a terminating zero.
        if (svName.size() >= SUB_IMAGE_NAME_SIZE) {
            Warn(pstReport, PKG_Format("entry %u: the name fills its field without an end", stA.ulIndex), false);
        }
        if (std::any_of(svName.begin(), svName.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
            Warn(pstReport, PKG_Format("entry %u: the name holds control characters", stA.ulIndex), false);
        }
    }
}

// Whether the fourth version component is the decimal CRC the device reads.
bool CrcSumIsDecimal(const REPORT_S &stReport)
{
    // CheckTexts warns by this test and PrintJson writes "crc_sum" as null by it, so the two
    // agree. An empty component, one with a sign or a space, and one with too many digits are
    // turned down.
    std::string strCrcSum = Part(stReport, 3);
    return stReport.bHasCrcSum && !strCrcSum.empty() && strCrcSum.size() <= CRC_SUM_WIDTH &&
           strCrcSum.find_first_not_of("0123456789") == std::string::npos;
}

// Gathers findings from its own tests and from the PKG_Check functions first, then turns them into
// warnings in one place. None of them fails the check, not even those that create would refuse.
void CheckTexts(REPORT_S *pstReport)
{
    const PKG_VIEW_S &stView = pstReport->stView;
    std::vector<PKG_FINDING_S> findings;
    if (pstReport->parts.size() != 4) {
        findings.push_back({true, PKG_Format("the version text has %zu components; create writes four "
                                             "(INNER$SECOND$PUBLIC$CRC)",
                                             pstReport->parts.size())});
    }
    if (stView.bVersionUnended) {
        findings.push_back({true, "the version text fills its field without an end"});
    }
    PKG_CheckVersionText(pstReport->parts, stView.strVersion.size(), &findings);
    std::string strCrcSum = Part(*pstReport, 3);
    // Without a fourth component there is nothing to quote, and the warning about the number of
    // components already covers that case.
    if (pstReport->bHasCrcSum && !CrcSumIsDecimal(*pstReport)) {
        findings.push_back({true, PKG_Format("the CRC component '%s' is not the decimal CRC of at most %zu digits "
                                             "(devices read it as %u)",
                                             PKG_Printable(strCrcSum).c_str(), CRC_SUM_WIDTH,
                                             pstReport->ulStoredCrc)});
    }
    if (stView.bCompatUnended) {
        findings.push_back({true, "the compatibility list fills its field without an end"});
    }
    PKG_CheckCompatText(stView.strCompat, &findings);
    for (const PKG_FINDING_S &stFinding : findings) {
        // The prefix tells findings that stop create from those it would let pass.
        Warn(pstReport, (stFinding.bRefused ? "create would refuse this: " : "") + stFinding.strText, false);
    }
}

// Judges only the RSA form and leaves its state and detail in the report. When a key is given,
// aucDigest must already hold the digest of the read pass. The result is 0 on each path; a bad
// signature shows in bFailed, not in the return value.
int CheckSignature(const char *pszPubKey, REPORT_S *pstReport)
{
    const PKG_VIEW_S &stView = pstReport->stView;
    bool bSigned = PKG_SigForms(stView.aucDigSig).bRsa;
    if (!bSigned) {
        pstReport->strSignature = "not signed";
        // An unsigned package fails only when the user gave a key, that is, asked about a device
        // that holds one.
        if (pszPubKey != nullptr) {
            pstReport->strSignatureDetail = "devices that hold a key refuse it";
            pstReport->bFailed = true;
        }
        return 0;
    }
    if (pszPubKey == nullptr) {
        pstReport->strSignature = "not checked";
        pstReport->strSignatureDetail = "signed; give the device key file with --pub-key to check it";
        return 0;
    }
    unsigned char aucExpected[UPDATE_DIGEST_SIZE];
    // Opening the signature yields the digest the signer counted. A failure here points at the key
    // or at damaged signature bytes; a digest that opens but differs from the one just counted
    // points at the package data.
    if (UPDATE_RsaDecryptFrom(pszPubKey, stView.aucDigSig, aucExpected) != 0) {
        pstReport->strSignature = "bad";
        pstReport->strSignatureDetail = "the key does not open the signature: signed with another key, or damaged";
    } else if (memcmp(aucExpected, pstReport->aucDigest, UPDATE_DIGEST_SIZE) != 0) {
        pstReport->strSignature = "bad";
        pstReport->strSignatureDetail = "the package changed after it was signed, or the signing tool was built "
                                        "with other digest settings";
    } else {
        pstReport->strSignature = "good";
    }
    // "not signed" and "not checked" have returned above, so at this point the state is either
    // good or bad.
    pstReport->bFailed = pstReport->bFailed || pstReport->strSignature != "good";
    return 0;
}

// The ordered signature as a device with the P-256 key file pstKey would judge it (not
// checked without one).
int CheckOrderedSignature(const UPDATE_PASS_S &stPass, const UPDATE_P256_KEY_S *pstKey, REPORT_S *pstReport)
{
    const PKG_VIEW_S &stView = pstReport->stView;
    UPDATE_ORDERED_SIG_S stSig;
    // Absent, malformed and well formed are kept apart: an absent signature is judged by whether a
    // key was given, while a malformed one fails in either case, since no key could make it pass.
    UPDATE_ORDERED_SIG_E eState = UPDATE_ParseOrderedSig(stView.aucDigSig, &stSig);
    if (eState == ORDERED_SIG_ABSENT) {
        pstReport->strOrderedSig = "absent";
        // Worth a warning only when an RSA signature is there; a package with neither form is
        // already shown as not signed.
        if (PKG_SigForms(stView.aucDigSig).bRsa) {
            Warn(pstReport, "the legacy signature does not bind block order or repeated blocks", false);
        }
        if (pstKey != nullptr) {
            pstReport->strOrderedSigDetail = "devices that hold the P-256 key refuse it";
            pstReport->bFailed = true;
        }
        return 0;
    }
    if (eState == ORDERED_SIG_MALFORMED) {
        pstReport->strOrderedSig = "bad";
        pstReport->strOrderedSigDetail = PKG_Format("the trailer at %zu is malformed", ORDERED_SIG_TRAILER_OFFSET);
        pstReport->bFailed = true;
        return 0;
    }
    if (pstKey == nullptr) {
        pstReport->strOrderedSig = "not checked";
        pstReport->strOrderedSigDetail = "signed; give the device's P-256 key with --pub-key-p256 to check it";
        return 0;
    }
    unsigned char aucDigest[ORDERED_SIG_HASH_SIZE];
    // Reached only with a key, and for that case PKG_CmdInfo has set bDigest before the read pass.
    if (UPDATE_PassOrderedDigest(&stPass, aucDigest) != 0) {
        // A digest that cannot be counted ends the command as bad input rather than being reported
        // as a bad signature.
        return PKG_Fail("%s: cannot read the package to count its ordered digest", stView.strPath.c_str());
    }
    if (UPDATE_P256Verify(pstKey, aucDigest, stSig.aucDer, stSig.ulDerLen) != 0) {
        pstReport->strOrderedSig = "bad";
        pstReport->strOrderedSigDetail = "signed with another key, or the package changed after it was signed";
        pstReport->bFailed = true;
    } else {
        pstReport->strOrderedSig = "good";
    }
    return 0;
}

// Answers the two questions about a particular device, each only when its option was given. A "no"
// to either fails the check, as the user asked for it.
void CheckVerdict(REPORT_S *pstReport)
{
    if (pstReport->pszBoardType != nullptr) {
        // The device keeps 127 characters of the board type and compares a copy of the list.
        char szBoardType[BOARD_TEXT_SIZE];
        UPDATE_CopyText(szBoardType, pstReport->pszBoardType);
        char szCompat[IMAGE_COMPAT_SIZE + 1];
        UPDATE_CopyText(szCompat, pstReport->stView.strCompat);
        pstReport->bCompatible = UPDATE_CheckCompatible(szCompat, szBoardType) == 0;
        pstReport->bFailed = pstReport->bFailed || !pstReport->bCompatible;
    }
    if (pstReport->pszInstalled != nullptr) {
        char szInstalled[VER_FIELD_SIZE];
        UPDATE_CopyText(szInstalled, pstReport->pszInstalled);
        char szImage[VERSION_PUB_WIDTH + 1];
        UPDATE_CopyText(szImage, Part(*pstReport, 2));
        // Only the result 1 counts as newer. Any other value is explained below and fails, so a
        // package of the same version (result 0) fails as well.
        pstReport->lCompare = VER_Compare(szImage, szInstalled);
        if (pstReport->lCompare == 1) {
            pstReport->strCompareDetail = "newer";
        } else if (!PKG_PublicVersionParses(szImage) || !PKG_PublicVersionParses(szInstalled)) {
            // Asked only after "newer" is ruled out, to tell a version that cannot be compared
            // from one that is really older.
            pstReport->strCompareDetail = "not comparable (a version does not parse)";
        } else {
            pstReport->strCompareDetail = pstReport->lCompare == 0 ? "equal" : "older or of another type";
        }
        pstReport->bFailed = pstReport->bFailed || pstReport->lCompare != 1;
    }
}

// ---- output ---------------------------------------------------------------------

std::string JsonList(const std::vector<std::string> &items)
{
    std::string str = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        str += (i ? ", " : "") + PKG_JsonString(items[i]);
    }
    return str + "]";
}

std::string JsonOptional(const OPTIONAL_ENTRY_S &st)
{
    return PKG_Format("{\"index\": %u, \"present\": %s, \"length\": %u}", st.ulIndex, st.bPresent ? "true" : "false",
                      st.ulLength);
}

// What the device makes of the customization entry: null when it is absent or not wholly
// in the file.
std::string JsonArchive(const REPORT_S &stReport)
{
    if (!stReport.bArchiveRead) {
        return "null";
    }
    std::string str = PKG_Format("{\"zip\": %s, \"left_out\": [", stReport.stArchive.bZip ? "true" : "false");
    for (size_t i = 0; i < stReport.stArchive.leftOut.size(); ++i) {
        const PKG_ARCHIVE_LEFT_OUT_S &stOut = stReport.stArchive.leftOut[i];
        str += PKG_Format("%s{\"name\": %s, \"reason\": %s}", i ? ", " : "", PKG_JsonString(stOut.strName).c_str(),
                          PKG_JsonString(stOut.pszWhy).c_str());
    }
    return str + "]}";
}

// The format of info's JSON document; a change that can break a reader raises it.
constexpr int PKG_JSON_FORMAT = 2;

// Writes the same format number and the same "warnings" and "ok" keys as the full document. A
// reader should look at "not_a_package" first, because the version, entry and CRC keys are left
// out here.
void PrintNotAPackage(const PKG_VIEW_S &stView, const std::string &strWhy, bool bJson)
{
    if (bJson) {
        fprintf(PKG_Out(), "{\n  \"format\": %d,\n  \"package\": %s,\n  \"size\": %llu,\n  \"not_a_package\": %s,\n"
                           "  \"warnings\": [],\n  \"ok\": false\n}\n",
                PKG_JSON_FORMAT, PKG_JsonString(stView.strPath).c_str(), stView.ullSize,
                PKG_JsonString(strWhy).c_str());
    } else {
        fprintf(PKG_Out(), "%s: not a package: %s\n", PKG_Printable(stView.strPath).c_str(), strWhy.c_str());
    }
}

void PrintJson(const REPORT_S &stReport)
{
    FILE *pst = PKG_Out();
    const PKG_VIEW_S &stView = stReport.stView;
    fprintf(pst, "{\n  \"format\": %d,\n  \"package\": %s,\n  \"size\": %llu,\n  \"not_a_package\": null,\n"
                 "  \"cut_short\": %s,\n  \"sha256\": \"%s\",\n",
            PKG_JSON_FORMAT, PKG_JsonString(stView.strPath).c_str(), stView.ullSize,
            stView.ullSize < stReport.ullExpectedSize
                ? PKG_Format("{\"size\": %llu, \"expected\": %llu}", stView.ullSize, stReport.ullExpectedSize).c_str()
                : "null",
            stReport.strSha256.c_str());
    fprintf(pst, "  \"version\": {\"text\": %s, \"components\": %zu, \"inner\": %s, \"second\": %s, \"public\": %s, "
                 "\"public_parses\": %s, \"crc_sum\": %s},\n",
            PKG_JsonString(stView.strVersion).c_str(), stReport.parts.size(),
            PKG_JsonString(Part(stReport, 0)).c_str(), PKG_JsonString(Part(stReport, 1)).c_str(),
            PKG_JsonString(Part(stReport, 2)).c_str(), stReport.bPubParses ? "true" : "false",
            CrcSumIsDecimal(stReport) ? std::to_string(stReport.ulStoredCrc).c_str() : "null");
    fprintf(pst, "  \"compatible\": %s,\n  \"board\": %u,\n  \"count\": %u,\n  \"entries\": [",
            JsonList(stReport.compat).c_str(), stReport.ulBoard, stView.ulCount);
    for (size_t i = 0; i < stReport.entries.size(); ++i) {
        const ENTRY_S &stEntry = stReport.entries[i];
        fprintf(pst, "%s\n    {\"index\": %u, \"empty\": %s, \"name\": %s, \"length\": %u, \"offset\": %u, "
                     "\"flash_offset\": %u, \"roles\": %s, \"sha256\": %s}",
                i ? "," : "", stEntry.ulIndex, stEntry.bEmpty ? "true" : "false",
                PKG_JsonString(UPDATE_FieldText(stEntry.st.FileName, sizeof(stEntry.st.FileName))).c_str(),
                stEntry.st.FileLength, stEntry.st.FileOffset, stEntry.st.FlashOffset,
                JsonList(stEntry.roles).c_str(),
                stEntry.strSha256.empty() ? "null" : ("\"" + stEntry.strSha256 + "\"").c_str());
    }
    fprintf(pst, "%s],\n", stReport.entries.empty() ? "" : "\n  ");
    fprintf(pst, "  \"updater\": %s,\n  \"customization\": %s,\n", JsonOptional(stReport.stUpdater).c_str(),
            JsonOptional(stReport.stCustom).c_str());
    fprintf(pst, "  \"customization_archive\": %s,\n", JsonArchive(stReport).c_str());
    fprintf(pst, "  \"crc\": {\"stored\": %u, \"computed\": %u, \"match\": %s},\n", stReport.ulStoredCrc,
            stReport.ulComputedCrc, stReport.ulStoredCrc == stReport.ulComputedCrc ? "true" : "false");
    fprintf(pst, "  \"signature\": %s,\n  \"signature_detail\": %s,\n",
            PKG_JsonString(stReport.strSignature).c_str(), PKG_JsonString(stReport.strSignatureDetail).c_str());
    fprintf(pst, "  \"ordered_signature\": %s,\n  \"ordered_signature_detail\": %s,\n",
            PKG_JsonString(stReport.strOrderedSig).c_str(), PKG_JsonString(stReport.strOrderedSigDetail).c_str());
    if (stReport.pszBoardType != nullptr) {
        fprintf(pst, "  \"board_type\": {\"text\": %s, \"compatible\": %s},\n",
                PKG_JsonString(stReport.pszBoardType).c_str(), stReport.bCompatible ? "true" : "false");
    }
    if (stReport.pszInstalled != nullptr) {
        fprintf(pst, "  \"installed_version\": {\"text\": %s, \"newer\": %s, \"compare\": %d, \"detail\": %s},\n",
                PKG_JsonString(stReport.pszInstalled).c_str(), stReport.lCompare == 1 ? "true" : "false",
                stReport.lCompare, PKG_JsonString(stReport.strCompareDetail).c_str());
    }
    fprintf(pst, "  \"device_refuses\": %s,\n",
            stReport.strDeviceRefuses.empty() ? "null" : PKG_JsonString(stReport.strDeviceRefuses).c_str());
    fprintf(pst, "  \"warnings\": %s,\n  \"ok\": %s\n}\n", JsonList(stReport.warnings).c_str(),
            stReport.bFailed ? "false" : "true");
}

void PrintText(const REPORT_S &stReport)
{
    FILE *pst = PKG_Out();
    const PKG_VIEW_S &stView = stReport.stView;
    if (stView.ullSize < stReport.ullExpectedSize) {
        fprintf(pst, "cut short:      %llu of %llu bytes: the file ends before its entries do\n", stView.ullSize,
                stReport.ullExpectedSize);
    }
    fprintf(pst, "package:        %s (%llu bytes)\n", PKG_Printable(stView.strPath).c_str(), stView.ullSize);
    fprintf(pst, "sha256:         %s\n", stReport.strSha256.c_str());
    fprintf(pst, "inner version:  %s\n", PKG_Printable(Part(stReport, 0)).c_str());
    fprintf(pst, "second:         %s\n", PKG_Printable(Part(stReport, 1)).c_str());
    fprintf(pst, "public version: %s\n", PKG_Printable(Part(stReport, 2)).c_str());
    fprintf(pst, "public parses:  %s\n",
            stReport.bPubParses ? "yes" : "no (devices take it as newer only when forced)");
    fprintf(pst, "crcSum:         %s\n", PKG_Printable(Part(stReport, 3)).c_str());
    fprintf(pst, "compatible:    ");
    for (const std::string &strName : stReport.compat) {
        fprintf(pst, " %s", PKG_Printable(strName).c_str());
    }
    fprintf(pst, "\n");
    fprintf(pst, "sub-images:     %u (roles of board %u)\n", stView.ulCount, stReport.ulBoard);
    fprintf(pst, "  %5s  %-32s %10s %10s %12s  %s\n", "index", "name", "length", "offset", "flash offset", "role");
    for (const ENTRY_S &stEntry : stReport.entries) {
        std::string strRoles;
        for (const std::string &strRole : stEntry.roles) {
            strRoles += (strRoles.empty() ? "" : ", ") + strRole;
        }
        if (stEntry.bEmpty) {
            fprintf(pst, "  %5u  %-32s %10s %10s %12s  %s\n", stEntry.ulIndex, "(empty)", "", "", "",
                    strRoles.c_str());
            continue;
        }
        fprintf(pst, "  %5u  %-32s %10u %10u   0x%08x  %s\n", stEntry.ulIndex,
                PKG_Printable(UPDATE_FieldText(stEntry.st.FileName, sizeof(stEntry.st.FileName))).c_str(),
                stEntry.st.FileLength, stEntry.st.FileOffset, stEntry.st.FlashOffset, strRoles.c_str());
    }
    if (stReport.stUpdater.bPresent) {
        fprintf(pst, "own updater:    entry %u, %u bytes: the installed updater hands the installation over to it\n",
                stReport.stUpdater.ulIndex, stReport.stUpdater.ulLength);
    } else {
        fprintf(pst, "own updater:    entry %u absent: the installed updater installs the images itself\n",
                stReport.stUpdater.ulIndex);
    }
    if (stReport.stCustom.bPresent) {
        fprintf(pst, "customization:  entry %u, %u bytes\n", stReport.stCustom.ulIndex, stReport.stCustom.ulLength);
    } else {
        fprintf(pst, "customization:  entry %u absent\n", stReport.stCustom.ulIndex);
    }
    fprintf(pst, "CRC:            stored %u, computed %u: %s\n", stReport.ulStoredCrc, stReport.ulComputedCrc,
            stReport.ulStoredCrc == stReport.ulComputedCrc ? "match" : "MISMATCH");
    fprintf(pst, "signature:      %s%s%s%s\n", stReport.strSignature.c_str(),
            stReport.strSignatureDetail.empty() ? "" : " (", stReport.strSignatureDetail.c_str(),
            stReport.strSignatureDetail.empty() ? "" : ")");
    fprintf(pst, "ordered sig:    %s%s%s%s\n", stReport.strOrderedSig.c_str(),
            stReport.strOrderedSigDetail.empty() ? "" : " (", stReport.strOrderedSigDetail.c_str(),
            stReport.strOrderedSigDetail.empty() ? "" : ")");
    if (stReport.pszBoardType != nullptr) {
        fprintf(pst, "board type:     %s: %s\n", PKG_Printable(stReport.pszBoardType).c_str(),
                stReport.bCompatible ? "compatible" : "not compatible (devices of this type refuse the package)");
    }
    if (stReport.pszInstalled != nullptr) {
        fprintf(pst, "installed:      %s: the package is %s%s\n", PKG_Printable(stReport.pszInstalled).c_str(),
                stReport.strCompareDetail.c_str(), stReport.lCompare == 1 ? "" : " (refused unless forced)");
    }
    for (const std::string &strWarning : stReport.warnings) {
        fprintf(pst, "warning: %s\n", strWarning.c_str());
    }
}

}  // namespace

int PKG_CmdInfo(int argc, char **argv)
{
    const char *pszPubKey = nullptr;
    const char *pszPubKeyP256 = nullptr;
    const char *pszBoard = nullptr;
    const char *pszBoardType = nullptr;
    const char *pszInstalled = nullptr;
    const char *pszArch = nullptr;
    bool bJson = false;
    const PKG_OPTION_S astOptions[] = {
        {"--pub-key", PKG_OPTION_S::VALUE, &pszPubKey, nullptr, nullptr},
        {"--pub-key-p256", PKG_OPTION_S::VALUE, &pszPubKeyP256, nullptr, nullptr},
        {"--arch", PKG_OPTION_S::VALUE, &pszArch, nullptr, nullptr},
        {"--board", PKG_OPTION_S::VALUE, &pszBoard, nullptr, nullptr},
        {"--board-type", PKG_OPTION_S::VALUE, &pszBoardType, nullptr, nullptr},
        {"--installed-version", PKG_OPTION_S::VALUE, &pszInstalled, nullptr, nullptr},
        {"--json", PKG_OPTION_S::FLAG, nullptr, nullptr, &bJson},
    };
    std::vector<const char *> positional;
    int lRet = PKG_ParseOptions("info", argc, argv, astOptions, sizeof(astOptions) / sizeof(astOptions[0]),
                                &positional, 1);
    if (lRet != 0) {
        return lRet;
    }
    if (positional.empty()) {
        return PKG_Fail("info: name the package (update-pkg info PACKAGE [options])");
    }
    REPORT_S stReport;
    const BOARD_PROFILE_S *pstProfile = nullptr;
    lRet = PKG_ParseBoard("info", pszBoard, &stReport.ulBoard, &pstProfile);
    if (lRet != 0) {
        return lRet;
    }
    const PKG_ARCH_S *pstArch = nullptr;
    lRet = PKG_ParseArch("info", pszArch, &pstArch);
    if (lRet != 0) {
        return lRet;
    }
    if (pszBoardType != nullptr && strpbrk(pszBoardType, "\n\r") != nullptr) {
        return PKG_Fail("info: --board-type: a board type is one line");
    }
    if (pszPubKey != nullptr) {
        lRet = PKG_CheckDeviceKeyFile(pszPubKey);
        if (lRet != 0) {
            return lRet;
        }
    }
    P256Key pstP256;
    if (pszPubKeyP256 != nullptr) {
        const char *pszWhy = nullptr;
        pstP256 = UPDATE_P256ReadPublicKey(pszPubKeyP256, &pszWhy);
        if (!pstP256) {
            return PKG_Fail("%s: %s (--pub-key-p256 takes the device's PEM key; update-pkg pubkey --key P256.pem "
                            "makes it)",
                            pszPubKeyP256, pszWhy);
        }
    }
    UniqueFd fd;
    lRet = PKG_OpenPackage(positional[0], false, false, &fd, &stReport.stView);
    if (lRet != 0) {
        return lRet;
    }
    const PKG_VIEW_S &stView = stReport.stView;
    std::string strNotAPackage = NotAPackage(stView);
    if (!strNotAPackage.empty()) {
        PrintNotAPackage(stView, strNotAPackage, bJson);
        return PKG_EXIT_CHECK_FAILED;
    }
    stReport.parts = PKG_VersionParts(stView.strVersion);
    stReport.bHasCrcSum = stReport.parts.size() >= 4;
    stReport.ulStoredCrc = PKG_StoredCrc(stView.strVersion);
    stReport.bPubParses = PKG_PublicVersionParses(Part(stReport, 2));
    for (std::string_view svName : PKG_Split(stView.strCompat, '$')) {
        stReport.compat.emplace_back(svName);
    }
    for (unsigned int i = 0; i < stView.entries.size(); ++i) {
        const SUB_IMAGE_S &stEntry = stView.entries[i];
        stReport.entries.push_back({i, stEntry, stEntry.FileLength == 0, RolesOf(pstProfile, i), {}});
    }
    unsigned int ulCustom = 0;
    PKG_RoleIndex(pstProfile, PKG_ROLE_CUSTOM.pszName, &ulCustom);
    stReport.stUpdater = Optional(stReport, PKG_UpdaterIndex(pstProfile));
    stReport.stCustom = Optional(stReport, ulCustom);
    stReport.ullExpectedSize = ExpectedSize(stReport);
    UPDATE_PASS_S stPass;
    lRet = ReadPackage(fd.get(), pszPubKey != nullptr || pstP256, &stReport, &stPass);
    stReport.bFailed = stReport.ulStoredCrc != stReport.ulComputedCrc;
    if (lRet == 0) {
        lRet = CheckInstallable(fd.get(), pstProfile, *pstArch, &stReport);
    }
    if (lRet != 0) {
        return lRet;
    }
    stReport.pszBoardType = pszBoardType;
    stReport.pszInstalled = pszInstalled;
    CheckCustomArchive(fd.get(), &stReport);
    CheckOnDevice(fd.get(), pstProfile, *pstArch, &stReport);
    CheckTable(&stReport);
    CheckTexts(&stReport);
    CheckSignature(pszPubKey, &stReport);
    lRet = CheckOrderedSignature(stPass, pstP256.get(), &stReport);
    if (lRet != 0) {
        return lRet;
    }
    CheckVerdict(&stReport);
    if (bJson) {
        PrintJson(stReport);
    } else {
        PrintText(stReport);
    }
    return stReport.bFailed ? PKG_EXIT_CHECK_FAILED : PKG_EXIT_OK;
}
