// SPDX-License-Identifier: Apache-2.0
// The bound of a package download: what every retrieval (HTTP, TFTP, FTP) may bring at
// most, and the line a stopped download logs.
#ifndef RETRIEVAL_DOWNLOAD_BOUND_H
#define RETRIEVAL_DOWNLOAD_BOUND_H

#include <cstdint>

// The most a package download may bring (HTTP, TFTP, FTP): one that passes it is stopped
// and fails as a failed download. The front end sets the board's bound at start;
// UPDATE_DOWNLOAD_BOUND_DEFAULT holds until then.
constexpr uint64_t UPDATE_DOWNLOAD_BOUND_DEFAULT = (128ull << 20) + 4096;
void UPDATE_SetDownloadBound(uint64_t ullBytes);
uint64_t UPDATE_GetDownloadBound(void);

// Logs that a download passed its bound of ullBound bytes and was stopped.
void UPDATE_LogPastBound(uint64_t ullBound);

#endif
