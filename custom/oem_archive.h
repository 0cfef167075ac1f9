// SPDX-License-Identifier: Apache-2.0
// Unpacking of a customization archive, confined to "/tmp/oem": nothing of an archive
// can replace a file elsewhere (such as /tmp/busybox, from which every later write
// runs). Only entries below "oem/" with plain names are extracted, each one through
// "unzip -p" into a file this process creates under a directory tree it made itself;
// links, and entries whose path passes through a link, are not.
#ifndef CUSTOM_OEM_ARCHIVE_H
#define CUSTOM_OEM_ARCHIVE_H

#include <cstdint>
#include <string>
#include <vector>

// The largest entry extracted: far more than the resources the board's tools take. An
// entry the directory says is larger is not extracted, and no more than this is ever
// written for one that turns out larger.
constexpr uint32_t UPDATE_OEM_ENTRY_MAX = 16u << 20;

// One entry of an archive's central directory.
struct OEM_ZIP_ENTRY_S {
    std::string strName;
    bool bLink;           // a symbolic link (Unix mode in the external attributes)
    uint32_t ulSize = 0;  // uncompressed size, as the directory tells it
};

// Reads the names of the archive's central directory into *pvecEntries. 0, or -1 when
// the archive has none that can be read (no end record, a multi-volume or 64-bit one,
// a record running past the directory).
int UPDATE_ReadZipEntries(const char *pszArchive, std::vector<OEM_ZIP_ENTRY_S> *pvecEntries);

// Why the entry at ulIndex of vecEntries is not extracted, or null when it is: outside
// "oem/", not a plain path (empty, "." or ".." components, control or pattern
// characters), a link, below a link of the archive, or larger than UPDATE_OEM_ENTRY_MAX.
const char *UPDATE_OemEntryRefusal(const std::vector<OEM_ZIP_ENTRY_S> &vecEntries, size_t ulIndex);

// Makes "/tmp/oem" afresh and extracts the archive's acceptable entries into it; every
// entry left out is named in a message. Returns the listing's status when unzip cannot
// read the archive, -1 when its directory cannot be read, otherwise 0 (entries that fail
// on their own are reported and skipped).
int UPDATE_UnpackOemArchive(const char *pszArchive);

#endif
