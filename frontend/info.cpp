// SPDX-License-Identifier: Apache-2.0
#include "frontend/info.h"

#include "base/device_tools.h"
#include "base/transfer_type.h"
#include "flash/board_profile.h"
#include "flash/image_kind.h"
#include "frontend/request.h"
#include "base/text_util.h"
#include "package/compat.h"
#include "package/ver_cmp.h"
#include "update_config.h"

#include <cstdio>

namespace {

// The order of the kinds' lines in the usage text: every kind with a usage line, once.
constexpr uint32_t USAGE_KIND_ORDER[] = {
    UPDATE_TYPE_KERNEL,      UPDATE_TYPE_PROGRAM,      UPDATE_TYPE_CONFIG,        UPDATE_TYPE_UBOOT,
    UPDATE_TYPE_ACTIVEX,     UPDATE_TYPE_SLAVE_UBOOT,  UPDATE_TYPE_SLAVE_KERNEL,  UPDATE_TYPE_SLAVE_PROGRAM,
};

constexpr bool UsageOrderHoldsEveryLine()
{
    uint32_t ulListed = 0;
    for (uint32_t ulBit : USAGE_KIND_ORDER) {
        if ((ulListed & ulBit) != 0 ||
            !UPDATE_ImageKindHas(ulBit, [](const IMAGE_KIND_S &st) { return st.pszUsage != nullptr; })) {
            return false;
        }
        ulListed |= ulBit;
    }
    return ulListed == UPDATE_ImageKindBits([](const IMAGE_KIND_S &st) { return st.pszUsage != nullptr; });
}
static_assert(UsageOrderHoldsEveryLine(), "the usage order lists every kind with a usage line, once");

constexpr const char *g_apszUsageOptions[] = {
    "OPTION:",
    "        -username ftp username to be used",
    "        -password ftp password to be used",
    "        -reboot   reboot  device after update",
    "        -wait     not reboot device after update",
    "        -force    force update and ignore version",
    "        -path     path of files in tftp or ftp server",
    "        -help     print help",
};

// Shown for a field whose source could not be read, so the report keeps its lines and labels.
constexpr char UNKNOWN[] = "Unknown";

}  // namespace

void UPDATE_Usage(void)
{
    printf("Update %s\n", UPDATE_VERSION);
    printf("update software of device.\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n");
    printf("PROTOCOL:\n");
    for (const TRANS_TYPE_S &stTrans : g_astTransTypes) {
        if (stTrans.pszUsage != nullptr) {
            printf("%s\n", stTrans.pszUsage);
        }
    }
    printf("FILE:\n");
    printf("%s\n", UPDATE_USAGE_ALL);
    const uint32_t ulMask = g_pstBoardProfile != nullptr ? g_pstBoardProfile->ulUpdateMask : 0;
    for (uint32_t ulBit : USAGE_KIND_ORDER) {
        const IMAGE_KIND_S *pstKind = UPDATE_FindImageKind(ulBit);
        if (!pstKind->bUsageIfBoardHas || (ulMask & ulBit) != 0) {
            printf("%s\n", pstKind->pszUsage);
        }
    }
    for (const char *pszLine : g_apszUsageOptions) {
        printf("%s\n", pszLine);
    }
    fflush(stdout);
}

void UPDATE_ShowVersionFrom(unsigned short InfoType, const char *pszVersionFile, const char *pszBoardTypeCmd,
                            const char *pszUbootRevCmd)
{
    char szPubVersion[VER_FIELD_SIZE];
    char szNewVersion[VER_FIELD_SIZE];
    char szInnVersion[VER_FIELD_SIZE];
    char szBuildDate[VER_FIELD_SIZE];
    char szBuildTime[VER_FIELD_SIZE];
    char szBoardType[BOARD_TEXT_SIZE];
    char szUbootRev[BOARD_TEXT_SIZE];
    // The placeholders must be in place before the readers run, since the results of the readers
    // are ignored and the fields are printed either way.
    UPDATE_CopyText(szPubVersion, UNKNOWN);
    UPDATE_CopyText(szNewVersion, UNKNOWN);
    UPDATE_CopyText(szInnVersion, UNKNOWN);
    UPDATE_CopyText(szBuildDate, UNKNOWN);
    UPDATE_CopyText(szBuildTime, UNKNOWN);
    UPDATE_CopyText(szBoardType, UNKNOWN);
    UPDATE_CopyText(szUbootRev, UNKNOWN);

    // Each reader leaves "Unknown" (or the value above) where it cannot read.
    (void)UPDATE_ReadVersionFileFrom(pszVersionFile, szPubVersion, szNewVersion, szInnVersion, szBuildDate,
                                     szBuildTime);
    // Needs the build date and the new version from the version file, so it must follow that read.
    UPDATE_AppendBuildDate(szBuildDate, szNewVersion, sizeof(szNewVersion));
    (void)UPDATE_ReadCmdFirstLine(pszBoardTypeCmd, szBoardType);
    (void)UPDATE_ReadCmdFirstLine(pszUbootRevCmd, szUbootRev);

    // "Inerversion" is the interface text that other programs read: do not correct it.
    if (InfoType == UPDATE_INFO_INNER) {
        // The inner version alone, under the same label as in the full report, so a program can
        // look for one label in both.
        printf("Inerversion: %s\n", szInnVersion);
    } else if (InfoType == UPDATE_INFO_VERSION) {
        printf("Current version: %s\n", szPubVersion);
        printf("New Pub version: %s\n", szNewVersion);
        printf("Inerversion: %s\n", szInnVersion);
        printf("Board type: %s\n", szBoardType);
        printf("Uboot version: %s\n", szUbootRev);
        // Date and time come from separate fields but share one line.
        printf("Build date: %s %s\n", szBuildDate, szBuildTime);
    }
    fflush(stdout);
}

void UPDATE_ShowVersion(unsigned short InfoType)
{
    UPDATE_ShowVersionFrom(InfoType, DEVICE_VERSION_FILE, DEVICE_BOARD_TYPE_CMD, DEVICE_UBOOT_REV_CMD);
}
