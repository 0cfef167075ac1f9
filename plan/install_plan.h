// SPDX-License-Identifier: Apache-2.0
// The install plan: what one run of the updater writes, decided once from the run's
// update-type bits, the board profile, the package table and the installed version's
// verdict on the boot loader, then checked once against the package file
// (plan/plan_check.h) and carried out step by step by the procedures. update-pkg builds
// and checks the same plan on the desk.
#ifndef PLAN_INSTALL_PLAN_H
#define PLAN_INSTALL_PLAN_H

#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "package/compat.h"
#include "package/container.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t PLAN_STEP_MAX = 16;

// Where a step belongs in the direct installation: the image steps (kernel, forced boot
// loader, program, tvconfig, boot loader; each publishes its progress values whether it
// runs or not), the configuration step (erased or cleared, nothing written), the
// slave-board steps (kernel, program, boot loader; each publishes its values too).
enum class PLAN_STAGE_E : uint8_t { IMAGE, CONFIG, SLAVE };

struct PLAN_STEP_S {
    PLAN_STAGE_E enStage;
    const IMAGE_KIND_S *pstKind;      // the kind's row
    bool bForced;                     // the boot loader step the installed version forces
    bool bRuns;                       // the run carries it out; one that does not still publishes aulRates
    uint32_t ulEntry;                 // index of the slot's table entry
    const SUB_IMAGE_S *pstEntry;      // that entry; null when the package lacks it (nothing written)
    const PARTITION_INFO_S *pstPart;  // the slot's partition (an all-zero entry without a table)
    FLASH_WRITE_STEP_S stWrite;       // what the writer is given; pszDev null: the board has no device
    const char *pszToolDev;           // the device the write tool is given (NOR: the whole chip)
    uint64_t ullDevOffset;            // where the write starts on pszToolDev
    uint32_t ulBlocks;                // erase blocks the write covers
    uint32_t aulRates[2];             // published after the step, run or not; 0 none
    uint32_t ulEndRate;               // the value the write's progress rises towards (image steps)
};

struct UPDATE_PLAN_S {
    const BOARD_PROFILE_S *pstProfile;
    const char *pszSource;            // the package file the writer reads
    uint32_t ulType;                  // the run's bits, the hand-over bit 0x40 kept
    bool bHandOver;                   // 0x40 and the package carries its updater
    PLAN_STEP_S astSteps[PLAN_STEP_MAX];  // image steps, then configuration, then slave steps
    size_t ulSteps;
    uint32_t ulUpdaterEntry;
    const SUB_IMAGE_S *pstUpdater;    // null when absent
    uint32_t ulCustomEntry;
    const SUB_IMAGE_S *pstCustom;     // null when absent
    bool bLoadsCustom;                // a direct installation of these bits applies the customization archive
    bool bStopsGc;                    // the run stops the jffs2 garbage collectors
};

// What the plan is made from.
struct PLAN_REQUEST_S {
    uint32_t ulType;                   // the run's update-type bits, maybe with 0x40
    const BOARD_PROFILE_S *pstProfile; // passed in, never read from g_pstBoardProfile here
    const SUB_IMAGE_S *pstTable;
    uint32_t ulFileNum;                // entries of pstTable; an index at or beyond is absent
    bool bForceUboot;                  // the installed version forces the boot loader
    const char *pszSource;             // the package file the writer reads
};

// Whether the installed version (the versions the validity check found, pstVersion)
// forces the boot loader on a run of ulType: asked only of a run that does not write the
// boot loader itself (the answer is logged). The value of PLAN_REQUEST_S::bForceUboot.
bool UPDATE_PlanForcesUboot(uint32_t ulType, const VERSION_STATE_S *pstVersion);

// Fills *pstPlan; never fails (a table that does not fit is the check's business).
void UPDATE_MakePlan(const PLAN_REQUEST_S *pstReq, UPDATE_PLAN_S *pstPlan);

// Check mode's lines, each with its newline. A plan that hands over: "plan: updater
// 'ENTRY' runs" (the package's updater decides the writes). Otherwise one line per step
// that writes an image ("plan: KIND 'ENTRY' -> PARTITION (DEVICE) at 0xOFFSET, LENGTH
// bytes, BLOCKS blocks"), then "plan: customization 'ENTRY' is applied" when the
// installation applies it.
std::vector<std::string> UPDATE_PlanLines(const UPDATE_PLAN_S *pstPlan);

#endif
