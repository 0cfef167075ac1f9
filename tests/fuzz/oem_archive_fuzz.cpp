// SPDX-License-Identifier: Apache-2.0
// The customization archive's zip directory (end record, central directory headers) and
// the confinement of its entries. The input is the archive file. Every entry the reader
// gives must lie within the directory it read, and every entry accepted for extraction
// must name a plain path below "oem/" that passes through no link of the archive.
#include "fuzz_support.h"

#include "package/oem_archive.h"

#include <string_view>

namespace {

// Whether svName, accepted for extraction, stays below "oem/" as a plain path through no
// link of the archive.
bool Confined(const std::vector<OEM_ZIP_ENTRY_S> &vecEntries, size_t ulIndex)
{
    std::string_view svName = vecEntries[ulIndex].strName;
    if (svName == "oem/") {
        return true;
    }
    if (svName.substr(0, 4) != "oem/" || vecEntries[ulIndex].bLink) {
        return false;
    }
    for (char c : svName) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    std::string_view svRest = svName.substr(4);
    if (!svRest.empty() && svRest.back() == '/') {
        svRest.remove_suffix(1);
    }
    std::string strPrefix = "oem";
    while (true) {
        size_t ulSlash = svRest.find('/');
        std::string_view svPart = svRest.substr(0, ulSlash);
        if (svPart.empty() || svPart == "." || svPart == "..") {
            return false;
        }
        // A link of the archive at any directory above this entry.
        for (const OEM_ZIP_ENTRY_S &stOther : vecEntries) {
            std::string_view svOther = stOther.strName;
            if (!svOther.empty() && svOther.back() == '/') {
                svOther.remove_suffix(1);
            }
            if (stOther.bLink && svOther == strPrefix && strPrefix != "oem") {
                return false;
            }
        }
        if (ulSlash == std::string_view::npos) {
            return true;
        }
        strPrefix += '/';
        strPrefix += svPart;
        svRest.remove_prefix(ulSlash + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    const std::string strArchive = fuzz::WriteInput("custom.zip", pucData, ulSize);
    std::vector<OEM_ZIP_ENTRY_S> vecEntries;
    if (UPDATE_ReadZipEntries(strArchive.c_str(), &vecEntries) != 0) {
        return 0;
    }
    // Each central directory header takes 46 bytes of the file besides its name.
    if (vecEntries.size() * 46 > ulSize) {
        abort();
    }
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        if (UPDATE_OemEntryRefusal(vecEntries, i) == nullptr && !Confined(vecEntries, i)) {
            abort();
        }
    }
    return 0;
}
