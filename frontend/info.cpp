// SPDX-License-Identifier: Apache-2.0
#include "frontend/info.h"

#include "base/device_tools.h"
#include "flash/board_profile.h"
#include "frontend/request.h"
#include "base/text_util.h"
#include "package/compat.h"
#include "package/ver_cmp.h"
#include "update_config.h"

#include <cstdio>

namespace {

// Prints the usage text and the version report on standard output. The usage text is built from
// fixed line tables, with the slave lines filtered by the board profile's update mask. The version
// report first fills each field with a placeholder, lets the readers overwrite what they can, and
// then prints the fields that InfoType selects. UPDATE_ShowVersion only supplies the device's own
// sources to UPDATE_ShowVersionFrom.
constexpr const char *g_apszUsageHead[] = {
    "PROTOCOL:",
    "        -tftp           load remote file with tftp protocol",
    "        -ftp            load remote file with  ftp protocol",
    "        -local          load file from local path",
    "        -vantor        load file from cloud",
    "FILE:",
    "        all             update uImage, program and webctrl of device",
    "        uImage          update uImage  of device",
    "        program         update program of device",
    "        config          update config of device",
    "        u-boot          update u-boot  of device",
    "        activex         update activex and logo of device",
};

// A usage line tied to the update-type bit that the board must accept for the line to appear.
struct USAGE_SLAVE_S {
    unsigned int ulBit;
    const char *pszLine;
};

// Kept apart from the fixed lines because these depend on the board; they are printed between the
// FILE and OPTION parts, so they continue the FILE list.
constexpr USAGE_SLAVE_S g_astUsageSlave[] = {
    {UPDATE_TYPE_SLAVE_UBOOT, "        slaveuboot      update slave uboot of device"},
    {UPDATE_TYPE_SLAVE_KERNEL, "        slavekernel     update slave kernel of device"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "        slaveprogram    update slave program of device"},
};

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
    for (const char *pszLine : g_apszUsageHead) {
        printf("%s\n", pszLine);
    }
    // Without a board profile the mask is 0 and no slave line is printed.
    const unsigned int ulMask = g_pstBoardProfile != nullptr ? g_pstBoardProfile->ulUpdateMask : 0;
    for (const USAGE_SLAVE_S &stSlave : g_astUsageSlave) {
        if ((ulMask & stSlave.ulBit) != 0) {
            printf("%s\n", stSlave.pszLine);
        }
    }
    for (const char *pszLine : g_apszUsageOptions) {
        printf("%s\n", pszLine);
    }
    // Standard output is buffered in blocks when it goes to a pipe or file; flushing hands the
    // text over now instead of leaving it to the way the process ends.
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
