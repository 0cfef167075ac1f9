// SPDX-License-Identifier: Apache-2.0
// Program entry of the update executable.
#include "frontend/supervisor.h"
#include "frontend/update_main.h"

int main(int argc, char **argv)
{
    UPDATE_ExitProcess(UPDATE_Main(argc, argv));
}
