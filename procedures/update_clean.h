// SPDX-License-Identifier: Apache-2.0
// Removal of the temporary files of an update. Shared by the worker and the install
// procedure (on a refused package) and by the supervisor.
#ifndef PROCEDURES_UPDATE_CLEAN_H
#define PROCEDURES_UPDATE_CLEAN_H

// Removes "/tmp/Program.bin" and "/tmp/psResult".
void UPDATE_CleanPackage(void);

// UPDATE_CleanPackage, then removes the rate file "/tmp/update_rate.log".
void UPDATE_CleanTmp(void);

#endif
