// SPDX-License-Identifier: Apache-2.0
// Guard of the programs that run inside the simulated device: they may start update
// requests, signal process 1 and rewrite flash, so they refuse to run anywhere else.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstring>

namespace bench {

// True only on a bench device: process 1 wrote its marker at boot and process 1 is our /init.
inline bool OnDevice() {
    if (access("/run/bench/device", F_OK) != 0) return false;
    char target[PATH_MAX] = {};
    ssize_t n = readlink("/proc/1/exe", target, sizeof target - 1);
    return n > 0 && strcmp(target, "/init") == 0;
}

}  // namespace bench
