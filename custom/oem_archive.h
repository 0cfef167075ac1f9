// SPDX-License-Identifier: Apache-2.0
// Unpacking of a customization archive, confined to "/tmp/oem": nothing of an archive
// can replace a file elsewhere (such as /tmp/busybox, from which every later write
// runs). The entries the rule of package/oem_archive.h accepts are extracted, each one
// through "unzip -p" into a file this process creates under a directory tree it made
// itself.
#ifndef CUSTOM_OEM_ARCHIVE_H
#define CUSTOM_OEM_ARCHIVE_H

#include "package/oem_archive.h"

// Makes "/tmp/oem" afresh and extracts the archive's acceptable entries into it; every
// entry left out is named in a message. Returns the listing's status when unzip cannot
// read the archive, -1 when its directory cannot be read, otherwise 0 (entries that fail
// on their own are reported and skipped).
int UPDATE_UnpackOemArchive(const char *pszArchive);

#endif
