// SPDX-License-Identifier: Apache-2.0
// Test helper: another board profile in g_pstBoardProfile for one scope, the previous
// one put back by the destructor.
#ifndef TESTS_UNIT_SUPPORT_BOARD_SCOPE_H
#define TESTS_UNIT_SUPPORT_BOARD_SCOPE_H

#include "flash/board_profile.h"

#include <gtest/gtest.h>

#include <cstdint>

class BoardScope {
public:
    explicit BoardScope(const BOARD_PROFILE_S *pstProfile) : m_pstSaved(g_pstBoardProfile)
    {
        g_pstBoardProfile = pstProfile;
    }
    // The profile of board ulBoardId in the directory (null, and a failed expectation, when it has none).
    explicit BoardScope(uint32_t ulBoardId) : m_pstSaved(g_pstBoardProfile)
    {
        const BOARD_PROFILE_DIR_S *pstEntry = UPDATE_GetBoardProfile(ulBoardId);
        EXPECT_NE(pstEntry, nullptr) << ulBoardId;
        g_pstBoardProfile = pstEntry != nullptr ? pstEntry->pstProfile : nullptr;
    }
    ~BoardScope() { g_pstBoardProfile = m_pstSaved; }
    BoardScope(const BoardScope &) = delete;
    BoardScope &operator=(const BoardScope &) = delete;

private:
    const BOARD_PROFILE_S *m_pstSaved;
};

#endif
