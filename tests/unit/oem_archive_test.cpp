// SPDX-License-Identifier: Apache-2.0
// The customization archive's directory and which of its entries may be extracted
// (package/), and the unpacking by that rule (custom/).
#include "package/oem_archive.h"
#include "custom/oem_archive.h"
#include "base/raii.h"
#include "base/update_log.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "support/machine_record.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

TEST(OemArchive, OnlyPlainNamesBelowOemWithoutLinks)
{
    const std::vector<OEM_ZIP_ENTRY_S> vecEntries = {
        {"oem/", false},
        {"oem/manuinfo.txt", false},
        {"oem/sub/", false},
        {"oem/sub/deeper/res.zip", false},
        {"busybox", false},
        {"oemx/a", false},
        {"/tmp/busybox", false},
        {"oem/../busybox", false},
        {"oem/./a", false},
        {"oem//a", false},
        {"oem/a*", false},
        {"oem/new\nline", false},
        {"oem/lnk", true},
        {"oem/lnk/x", false},
        {"oem/lnk/y/z", false},
        {"oem/dirlink/", true},
        {"oem/dirlink/x", false},
        {"oem/lnkx/kept", false},
        {"oem/" + std::string(200, 'n'), false},
        {"oem/huge.bin", false, UPDATE_OEM_ENTRY_MAX + 1},
        {"oem/at_the_bound.bin", false, UPDATE_OEM_ENTRY_MAX},
    };
    const char *const apszWant[] = {
        nullptr, nullptr, nullptr, nullptr, "outside oem/", "outside oem/", "outside oem/",
        "not a plain path", "not a plain path", "not a plain path", "not a plain path", "not a plain path",
        "a link", "its path passes through a link", "its path passes through a link", "a link",
        "its path passes through a link", nullptr, "name too long", "larger than 16 MiB", nullptr,
    };
    ASSERT_EQ(vecEntries.size(), sizeof(apszWant) / sizeof(apszWant[0]));
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        SCOPED_TRACE(vecEntries[i].strName);
        const char *pszGot = UPDATE_OemEntryRefusal(vecEntries, i);
        EXPECT_EQ(std::string(pszGot != nullptr ? pszGot : "(extracted)"),
                  std::string(apszWant[i] != nullptr ? apszWant[i] : "(extracted)"));
    }
}

TEST(OemArchive, DirectoryNamesAndLinks)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(RunShell("python3 " + Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/device/custom/make_archives.py") +
                       " " + Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/device/custom/fixtures") + " " +
                       Quote(dir.Path())),
              0);
    std::vector<OEM_ZIP_ENTRY_S> vecEntries;
    ASSERT_EQ(UPDATE_ReadZipEntries((dir / "hostile.zip").c_str(), &vecEntries), 0);
    std::string strSeen;
    for (const OEM_ZIP_ENTRY_S &stEntry : vecEntries) {
        strSeen += stEntry.strName + (stEntry.bLink ? " (link)\n" : "\n");
    }
    EXPECT_EQ(strSeen,
              "busybox\noem/\noem/manuinfo.txt\noem/../busybox\n../abs.txt\noem/lnk (link)\noem/lnk/hostile.txt\n"
              "oem/logo.lnk (link)\noem/bootlogo_non.gz\n");
    // The same archive as an entry of a package: between other bytes, its directory's
    // offsets counted from its start.
    const Bytes archive = ReadFile(dir / "hostile.zip");
    Bytes embedded = Pattern(4096, 1);
    embedded.insert(embedded.end(), archive.begin(), archive.end());
    const Bytes after = Pattern(100, 2);
    embedded.insert(embedded.end(), after.begin(), after.end());
    ASSERT_TRUE(WriteFile(dir / "embedded.bin", embedded));
    std::vector<OEM_ZIP_ENTRY_S> vecEmbedded;
    UniqueFd fd(open((dir / "embedded.bin").c_str(), O_RDONLY));
    ASSERT_EQ(UPDATE_ReadZipEntriesAt(fd.get(), 4096, archive.size(), &vecEmbedded), 0);
    ASSERT_EQ(vecEmbedded.size(), vecEntries.size());
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        EXPECT_EQ(vecEmbedded[i].strName, vecEntries[i].strName);
        EXPECT_EQ(vecEmbedded[i].bLink, vecEntries[i].bLink);
    }
    // Bytes outside the range are not the archive's: not a zip archive one byte short.
    EXPECT_EQ(UPDATE_ReadZipEntriesAt(fd.get(), 4096, archive.size() - 1, &vecEmbedded), -1);
    // Without a readable directory nothing is taken from the archive.
    for (const char *pszName : {"corrupt.zip", "bootlogo_non.gz", "absent.zip"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(UPDATE_ReadZipEntries((dir / pszName).c_str(), &vecEntries), -1);
    }
}

// Archives whose entries fail in unzip's hands: one whose data fails its CRC, one whose
// directory understates a size that inflates past the bound, one the directory says is
// larger than the bound, beside a good one. unzip really runs (on the private /tmp).
const char ARCHIVES_PY[] = R"PY(
import struct, sys, zipfile, zlib
out = sys.argv[1]
def patch_crc_and_size(path, name, crc=None, size=None):
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    local = info.header_offset
    central = None
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        nlen = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + nlen] == name.encode():
            central = pos
        pos = data.find(b"PK\x01\x02", pos + 4)
    if crc is not None:
        struct.pack_into("<I", data, local + 14, crc)
        struct.pack_into("<I", data, central + 16, crc)
    if size is not None:
        struct.pack_into("<I", data, local + 22, size)
        struct.pack_into("<I", data, central + 24, size)
    open(path, "wb").write(data)
path = out + "/custom.zip"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("oem/", b"")
    z.writestr("oem/manuinfo.txt", b"DEVICE_SERIAL_NUMBER:123\n" * 400)
    z.writestr("oem/bootlogo_non.gz", b"logo " * 4000)
    z.writestr("oem/res.zip", b"\0" * (17 << 20))
    z.writestr("oem/cfginfo.txt", b"\0" * (17 << 20))
    z.writestr("oem/new\nline\x1b[2J", b"named with control characters\n")
patch_crc_and_size(path, "oem/manuinfo.txt", crc=0x12345678)
patch_crc_and_size(path, "oem/res.zip", size=4096)
)PY";

class OemExtract : public PrivateTmpTest {};

// An entry that unzip does not bring out whole leaves nothing behind, and no more than
// the bound is ever written for one that inflates past it; the others are extracted.
TEST_F(OemExtract, NothingPartialAndNothingPastTheBound)
{
    ASSERT_EQ(system("rm -rf /tmp/oem /tmp/oem.part /tmp/gen && mkdir /tmp/gen"), 0);
    ASSERT_TRUE(WriteFile("/tmp/gen/make.py", std::string(ARCHIVES_PY)));
    ASSERT_EQ(RunShell("cd / && python3 /tmp/gen/make.py /tmp/gen"), 0);  // the cwd may lie in the hidden /tmp
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);
    UPDATE_LogClose();
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_UnpackOemArchive("/tmp/gen/custom.zip"), 0);
    const std::string strOut = stOut.Stop();
    EXPECT_NE(strOut.find("customization archive entry oem/manuinfo.txt not extracted: unzip failed.\n"),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("customization archive entry oem/res.zip not extracted: larger than 16 MiB.\n"),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("customization archive entry oem/cfginfo.txt not extracted: larger than 16 MiB.\n"),
              std::string::npos)
        << strOut;
    // A name is shown with its control characters escaped, on its own line.
    EXPECT_NE(strOut.find("customization archive entry oem/new\\x0aline\\x1b[2J not extracted: not a plain path.\n"),
              std::string::npos)
        << strOut;
    struct stat st;
    for (const char *pszGone :
         {"/tmp/oem/manuinfo.txt", "/tmp/oem/res.zip", "/tmp/oem/cfginfo.txt", "/tmp/oem.part"}) {
        EXPECT_NE(lstat(pszGone, &st), 0) << pszGone;
    }
    EXPECT_EQ(ReadText("/tmp/oem/bootlogo_non.gz"), [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) {
            s += "logo ";
        }
        return s;
    }());
    // The entry the directory calls too large never reached unzip.
    for (const std::string &strLine : MACHINE_RecordedLines({"command"})) {
        EXPECT_EQ(strLine.find("cfginfo"), std::string::npos) << strLine;
    }
}

// An empty last component is as much not a plain path as one in the middle (found by the
// fuzz target: a directory name ending in "//" was extracted).
TEST(OemArchive, EmptyLastComponentIsNoPlainPath)
{
    const std::vector<OEM_ZIP_ENTRY_S> vecEntries = {
        {"oem/dir/", false}, {"oem/dir//", false}, {"oem/a/b//", false}, {"oem//", false}};
    const char *const apszWant[] = {nullptr, "not a plain path", "not a plain path", "not a plain path"};
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        SCOPED_TRACE(vecEntries[i].strName);
        const char *pszGot = UPDATE_OemEntryRefusal(vecEntries, i);
        EXPECT_EQ(std::string(pszGot != nullptr ? pszGot : "(extracted)"),
                  std::string(apszWant[i] != nullptr ? apszWant[i] : "(extracted)"));
    }
}

}  // namespace
