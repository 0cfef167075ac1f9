// SPDX-License-Identifier: Apache-2.0
#include "retrieval/download_bound.h"

#include "base/update_log.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_ullDownloadBound{UPDATE_DOWNLOAD_BOUND_DEFAULT};

}  // namespace

void UPDATE_SetDownloadBound(uint64_t ullBytes)
{
    g_ullDownloadBound.store(ullBytes);
}

uint64_t UPDATE_GetDownloadBound(void)
{
    return g_ullDownloadBound.load();
}

void UPDATE_LogPastBound(uint64_t ullBound)
{
    UPDATE_Log("download passed its bound of %llu bytes: stopped.\n", static_cast<unsigned long long>(ullBound));
}
