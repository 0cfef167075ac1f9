// SPDX-License-Identifier: Apache-2.0
// The customization archive as the device reads it: the names of its zip directory, and
// the rule of which entries the device extracts (only entries below "oem/" with plain
// names; no links, and nothing whose path passes through a link). The updater unpacks
// by this rule (custom/oem_archive.h); update-pkg warns by it about what a package's
// archive holds that the device leaves out.
#ifndef PACKAGE_OEM_ARCHIVE_H
#define PACKAGE_OEM_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The largest entry extracted: far more than the resources the board's tools take. An
// entry the directory says is larger is not extracted, and no more than this is ever
// written for one that turns out larger.
constexpr uint32_t UPDATE_OEM_ENTRY_MAX = 16u << 20;
// Why an entry over UPDATE_OEM_ENTRY_MAX is not extracted.
constexpr const char UPDATE_OEM_TOO_LARGE[] = "larger than 16 MiB";
// The folder of the archive the device extracts (to "/tmp/oem").
constexpr std::string_view UPDATE_OEM_PREFIX = "oem/";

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
// The same for an archive of ullSize bytes at ullStart of the file fd (an entry of a
// package); its directory offsets count from ullStart.
int UPDATE_ReadZipEntriesAt(int fd, uint64_t ullStart, uint64_t ullSize, std::vector<OEM_ZIP_ENTRY_S> *pvecEntries);

// Why the entry at ulIndex of vecEntries is not extracted, or null when it is: outside
// "oem/", not a plain path (empty, "." or ".." components, control or pattern
// characters), a link, below a link of the archive, or larger than UPDATE_OEM_ENTRY_MAX.
const char *UPDATE_OemEntryRefusal(const std::vector<OEM_ZIP_ENTRY_S> &vecEntries, size_t ulIndex);

#endif
