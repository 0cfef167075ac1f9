// SPDX-License-Identifier: Apache-2.0
// main() of the GoogleTest programs that run inside the simulated device.
#include <gtest/gtest.h>

#include <cstdio>

#include "device_guard.h"

int main(int argc, char **argv) {
    if (!bench::OnDevice()) {
        fprintf(stderr, "%s: refusing to run outside the simulated device\n", argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
