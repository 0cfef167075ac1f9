// Self-relocation into RAM and the building blocks of the hand-over to the updater
// carried in a package (extraction, the words for it, the launch, the hard link).
// Log source "update_comm".
#ifndef PROCEDURES_UPDATE_COMM_H
#define PROCEDURES_UPDATE_COMM_H

// Returns 0 when the program already runs from RAM ("/tmp/memupdate" or "/tmp/busybox");
// otherwise copies itself there and replaces the process image, returning nonzero only
// when that fails.
int UPDATE_RunFromMemory(char **argv);

#endif
