// SPDX-License-Identifier: Apache-2.0
// Test helper: the update-type sets the tests for the build's board 12 meet most.
#ifndef TESTS_UNIT_SUPPORT_UPDATE_TYPES_H
#define TESTS_UNIT_SUPPORT_UPDATE_TYPES_H

#include "base/update_request.h"

#include <cstdint>

// "all" as the parser gives it on board 12: the all set under the board's mask.
constexpr uint16_t BOARD12_ALL = UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_OEM;
// The same with the hand-over bit, as a request with a package source carries it.
constexpr uint16_t BOARD12_ALL_HANDOVER = BOARD12_ALL | UPDATE_TYPE_UPDATE;

#endif
