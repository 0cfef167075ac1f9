// SPDX-License-Identifier: Apache-2.0
// The image kinds: one row per update-type bit with everything the updater knows about
// the kind. Every other view of the kinds (the run names, the command-line words, the
// words handed to a package's updater, the report lines, the usage text, the steps of
// the install procedure and of the single-image update, the writer's choice of tool) is
// read from this table or checked against it when the program is compiled.
//
// A new kind is a new bit in base/update_request.h and a row here; a run that writes it
// lists the bit in its order of steps (the install plan's, plan/install_plan.cpp, or the
// single-image update's, procedures/single_image.cpp), a kind with a usage line
// lists it in the usage text's order (frontend/info.cpp) and in the manual page
// (man/update.8.in), and the board profiles give it its slot and partition entry
// (flash/board_profile.h: the slot, the slot count and the entry's name;
// flash/board_profile.cpp: the slot, mask bit and partition entry of each board that
// has it). The README lists the tests that name the kinds.
#ifndef FLASH_IMAGE_KIND_H
#define FLASH_IMAGE_KIND_H

#include "base/update_request.h"
#include "base/usage_line.h"
#include "flash/board_profile.h"

#include <cstddef>
#include <cstdint>

// How the partition writer treats the device of a kind on NAND boards.
enum class WRITE_ROW_E : uint8_t {
    PLAIN,        // erase, then nandwrite -p
    PROGRAM,      // erase, then nandwrite -o (program and web control)
    BOOT_LOADER,  // erase, then nandwrite_mboot where boot targets count (UBI systems)
    TV_CONFIG,    // erase, then ubiupdatevol where boot targets count, then the NVRAM sync
    CONFIG,       // erased (or, on UBI, its files cleared); nothing written
};

constexpr uint32_t IMAGE_NO_SLOT = UINT32_MAX;  // a kind no profile slot carries
constexpr size_t IMAGE_KIND_WORDS = 3;          // command-line words of a kind at most

struct IMAGE_KIND_S {
    uint32_t ulBit;                                // UPDATE_TYPE_* bit
    const char *pszName;                           // the run's name ("uImage.bin")
    const char *apszWords[IMAGE_KIND_WORDS];       // words requesting it; null-padded
    bool bHandedOver;                              // apszWords[0] is handed to a package's updater
    bool bInAll;                                   // part of the word "all" (UPDATE_TYPE_ALL)
    bool bStopsGc;                                 // its run stops the jffs2 garbage collectors
    const char *pszReportName;                     // "update %s success!", or null: no line
    const char *pszRoleName;                       // update-pkg's name of the entry of its slot, or null
    uint32_t ulSlot;                               // slot of the profiles' image map
    uint32_t ulPart;                               // partition-table entry of that slot
    WRITE_ROW_E enWriteRow;
    uint32_t ulAlsoBy;                             // slave kinds: the master bit that also asks for them
    const char *pszStart;                          // logged when its install step starts, or null
    const char *pszFail;                           // logged (log file) when that step fails
    uint32_t aulRates[2];                          // published after its step, run or not; 0 none
    const char *pszImageFile;                      // single-image file on the server, or null
    const char *pszUsage;                          // its line of the usage text, or null
    bool bUsageIfBoardHas;                         // that line only where the board's mask has the bit
};

constexpr size_t IMAGE_KIND_COUNT = 12;

// The word that asks for every kind marked bInAll, and its line of the usage text.
constexpr const char UPDATE_WORD_ALL[] = "all";
constexpr const char UPDATE_USAGE_ALL[] = "        all             update uImage, program and webctrl of device";

// Each row: bit and name; words, handed over, in "all", stops the collectors; report
// name and role name; slot, partition and writer row; master bit, start
// and failure lines and progress of its install step; single-image file; usage line
// and whether it depends on the board.
inline constexpr IMAGE_KIND_S g_astImageKinds[IMAGE_KIND_COUNT] = {
    {UPDATE_TYPE_KERNEL, "uImage.bin",
     {"uImage"}, true, true, true,
     "uImage", "kernel",
     SLOT_KERNEL, PART_KERNEL, WRITE_ROW_E::PLAIN,
     0, "update uImage......\n", "update uImage failed.\n", {0, 0},
     "uImage",
     "        uImage          update uImage  of device", false},
    {UPDATE_TYPE_PROGRAM, "Program.bin",
     {"program", "program.img"}, true, true, true,
     "program", "program",
     SLOT_PROGRAM, PART_PROGRAM, WRITE_ROW_E::PROGRAM,
     0, "update program......\n", "update program failed.\n", {65, 0},
     "program.img",
     "        program         update program of device", false},
    {UPDATE_TYPE_UBOOT, "Uboot.bin",
     {"uboot", "u-boot", "u-boot.bin"}, true, false, true,
     "uboot", "bootloader",
     SLOT_UBOOT, PART_UBOOT, WRITE_ROW_E::BOOT_LOADER,
     0, "loading u-boot.bin....\n", "update uboot failed.\n", {85, 0},
     "u-boot.bin",
     "        u-boot          update u-boot  of device", false},
    {UPDATE_TYPE_CONFIG, "Config.bin",
     {"config", "config.img"}, true, false, true,
     "config", "config",
     SLOT_CONFIG, PART_CONFIG, WRITE_ROW_E::CONFIG,
     0, "loading config....\n", "update config failed.\n", {0, 0},
     nullptr,
     "        config          update config of device", false},
    {UPDATE_TYPE_LOGO, "Bootlog.bin",
     {}, false, false, true,
     "bootlogo", nullptr,
     IMAGE_NO_SLOT, 0, WRITE_ROW_E::PLAIN,
     0, nullptr, nullptr, {0, 0},
     nullptr,
     nullptr, false},
    {UPDATE_TYPE_ACTIVEX, "Activex.bin",
     {"activex", "activex.img"}, true, true, true,
     "activex", "webcontrol",
     SLOT_ACTIVEX, PART_ACTIVEX, WRITE_ROW_E::PROGRAM,
     0, nullptr, nullptr, {0, 0},
     "activex.img",
     "        activex         update activex and logo of device", false},
    {UPDATE_TYPE_UPDATE, "Update.bin",
     {}, false, false, false,
     nullptr, nullptr,
     IMAGE_NO_SLOT, 0, WRITE_ROW_E::PLAIN,
     0, nullptr, nullptr, {0, 0},
     nullptr,
     nullptr, false},
    {UPDATE_TYPE_OEM, "Oem.bin",
     {}, false, true, false,
     "oem", nullptr,
     IMAGE_NO_SLOT, 0, WRITE_ROW_E::PLAIN,
     0, nullptr, nullptr, {0, 0},
     nullptr,
     nullptr, false},
    {UPDATE_TYPE_SLAVE_UBOOT, "SlaveUboot.bin",
     {"slaveuboot"}, true, false, false,
     "slave_uboot", "slave-bootloader",
     SLOT_SLAVE_UBOOT, PART_SLAVE_UBOOT, WRITE_ROW_E::PLAIN,
     UPDATE_TYPE_UBOOT, "loading slave u-boot.bin....\n", "update uboot failed.\n", {0, 0},
     "u-boot_slave.bin",
     "        slaveuboot      update slave uboot of device", true},
    {UPDATE_TYPE_SLAVE_KERNEL, "SlaveKernel.bin",
     {"slavekernel"}, true, false, false,
     "slave_kernel", "slave-kernel",
     SLOT_SLAVE_KERNEL, PART_SLAVE_KERNEL, WRITE_ROW_E::PLAIN,
     UPDATE_TYPE_KERNEL, "update slave uImage......\n", "update slave uImage failed.\n", {90, 0},
     "uImage_slave",
     "        slavekernel     update slave kernel of device", true},
    {UPDATE_TYPE_SLAVE_PROGRAM, "SlaveProgram.bin",
     {"slaveprogram"}, true, false, false,
     "slave_program", "slave-program",
     SLOT_SLAVE_PROGRAM, PART_SLAVE_PROGRAM, WRITE_ROW_E::PLAIN,
     UPDATE_TYPE_PROGRAM, "update slave program......\n", "update slave program failed.\n", {95, 0},
     "program_slave.img",
     "        slaveprogram    update slave program of device", true},
    {UPDATE_TYPE_TVCONFIG, "TvConfig.bin",
     {"tvconfig", "tvconfig.img"}, false, true, false,
     nullptr, "tvconfig",
     SLOT_TVCONFIG, PART_TVCONFIG, WRITE_ROW_E::TV_CONFIG,
     0, "update tvconfig......\n", "update tvconfig failed.\n", {70, 80},
     nullptr,
     nullptr, false},
};

// The row of a single bit, or null.
constexpr const IMAGE_KIND_S *UPDATE_FindImageKind(uint32_t ulBit)
{
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if (stKind.ulBit == ulBit) {
            return &stKind;
        }
    }
    return nullptr;
}

// Whether the row of the single bit ulBit exists and fnHas(row) holds. The compile-time
// checks use it: it reads the table through references only, which the null-pointer
// sanitizer (-fsanitize=null) leaves a constant expression.
template <typename FN>
constexpr bool UPDATE_ImageKindHas(uint32_t ulBit, FN fnHas)
{
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if (stKind.ulBit == ulBit) {
            return fnHas(stKind);
        }
    }
    return false;
}

// The name of the kind whose mask is ulMask (a single bit), or null.
constexpr const char *UPDATE_ImageKindName(uint32_t ulMask)
{
    const IMAGE_KIND_S *pstKind = UPDATE_FindImageKind(ulMask);
    return pstKind != nullptr ? pstKind->pszName : nullptr;
}

// The bits of the kinds for which fnHas(row) holds.
template <typename FN>
constexpr uint32_t UPDATE_ImageKindBits(FN fnHas)
{
    uint32_t ulBits = 0;
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if (fnHas(stKind)) {
            ulBits |= stKind.ulBit;
        }
    }
    return ulBits;
}

// The board's whole "all" set: the bits of the word "all" as the parser gives them under
// the board's mask.
constexpr uint32_t UPDATE_BoardAllBits(const BOARD_PROFILE_S &stProfile)
{
    return stProfile.ulUpdateMask & UPDATE_TYPE_ALL;
}

// Whether the kinds of "all" in ulType are the board's whole "all" set. Bits outside
// "all" do not count.
constexpr bool UPDATE_IsBoardAll(uint32_t ulType, const BOARD_PROFILE_S &stProfile)
{
    return (ulType & UPDATE_TYPE_ALL) == UPDATE_BoardAllBits(stProfile);
}

// Each usage line names one of its kind's words; "all" has its own.
constexpr bool ImageKindUsageNamesAWord()
{
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if (stKind.pszUsage == nullptr) {
            continue;
        }
        bool bNamed = false;
        for (const char *pszWord : stKind.apszWords) {
            bNamed = bNamed || (pszWord != nullptr && UPDATE_UsageLineNames(stKind.pszUsage, pszWord));
        }
        if (!bNamed) {
            return false;
        }
    }
    return UPDATE_UsageLineNames(UPDATE_USAGE_ALL, UPDATE_WORD_ALL);
}
static_assert(ImageKindUsageNamesAWord(), "a kind's usage line names one of its words");

// Row n is bit n; "all" is the kinds marked for it.
constexpr bool ImageKindsInBitOrder()
{
    for (size_t i = 0; i < IMAGE_KIND_COUNT; ++i) {
        if (g_astImageKinds[i].ulBit != (1u << i)) {
            return false;
        }
    }
    return true;
}
static_assert(ImageKindsInBitOrder(), "row n of the image kinds is bit n");
static_assert(UPDATE_ImageKindBits([](const IMAGE_KIND_S &st) { return st.bInAll; }) == UPDATE_TYPE_ALL,
              "the word \"all\" asks for the kinds marked for it");

#endif
