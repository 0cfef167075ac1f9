// SPDX-License-Identifier: Apache-2.0
// The slave-board images: the second processor board's kernel, program and boot loader,
// written from the same package after the master board's images.
#ifndef PROCEDURES_LOAD_SLAVE_H
#define PROCEDURES_LOAD_SLAVE_H

#include "plan/install_plan.h"

#include <cstdint>

// Carries out the plan's slave-board steps in order: each that runs is written (an image
// the package lacks writes nothing), and each publishes its progress values (90 after
// the kernel step, 95 after the program step) run or not. 0 when every step that runs
// succeeded or was skipped, else the failing write's status (UPDATE_ERR_GENERAL for an
// image the board has no device for).
int32_t UPDATE_LoadSlave(const UPDATE_PLAN_S *pstPlan);

#endif
