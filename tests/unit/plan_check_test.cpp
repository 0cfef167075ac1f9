// SPDX-License-Identifier: Apache-2.0
// The install plan: the steps a run's bits make on a board, the plan's check (entries
// against the file and the board's partitions, the package's updater against this
// machine), check mode's lines of it, and the slave-board step's absent entries.
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "own_program.h"
#include "package/container.h"
#include "package/updater_elf.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "plan/install_plan.h"
#include "plan/plan_check.h"
#include "procedures/load_slave.h"
#include "support/board_scope.h"
#include "support/log_capture.h"
#include "support/machine_record.h"
#include "test_capture.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// The plan of a run of ulType on the current board (no installed version forcing the
// boot loader unless bForceUboot).
UPDATE_PLAN_S Plan(uint32_t ulType, const SUB_IMAGE_S *pstTable, uint32_t ulNum, const std::string &strPath,
                   bool bForceUboot = false)
{
    const PLAN_REQUEST_S stReq = {ulType, g_pstBoardProfile, pstTable, ulNum, bForceUboot, strPath.c_str()};
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stReq, &stPlan);
    return stPlan;
}

// The plan's check of the file at strPath, as the device makes it.
int CheckFile(uint32_t ulType, const SUB_IMAGE_S *pstTable, uint32_t ulNum, const std::string &strPath)
{
    const UPDATE_PLAN_S stPlan = Plan(ulType, pstTable, ulNum, strPath);
    return UPDATE_CheckPlanFile(&stPlan, strPath.c_str());
}


// Board 12: entries of the boot loader, kernel, program, updater and customization
// archive, and the chip offsets of their partitions.
constexpr uint32_t IDX_UBOOT = 0, IDX_KERNEL = 3, IDX_PROGRAM = 4, IDX_UPDATER = 8, IDX_CUSTOM = 10;
constexpr uint32_t KERNEL_AT = 0xc0000, PROGRAM_AT = 0x2a0000, PROGRAM_END = 0xf70000;

// The first bytes of the running test program: an ELF header of this machine.
Bytes OwnElfHead()
{
    const std::string &strHead = OwnProgram().strHead;
    Bytes self(strHead.begin(), strHead.end());
    self.resize(UPDATE_ELF_HEAD_SIZE);
    return self;
}

// A small executable for this machine, with its program headers.
constexpr size_t UPDATER_SIZE = 512;
Bytes HostProgram()
{
    const ELF_IDENTITY_S stHost = UPDATE_ElfHostIdentity();
    return ElfProgram(stHost.ucClass, stHost.ucData, stHost.usMachine, UPDATER_SIZE, 7);
}

// The fields of the ELF format the updater's rule reads, where the host's class has them.
struct HOST_ELF_S {
    bool b64 = UPDATE_ElfHostIdentity().ucClass == ELFCLASS64;
    size_t ulPhoff = b64 ? offsetof(Elf64_Ehdr, e_phoff) : offsetof(Elf32_Ehdr, e_phoff);
    size_t ulPhentsize = b64 ? offsetof(Elf64_Ehdr, e_phentsize) : offsetof(Elf32_Ehdr, e_phentsize);
    size_t ulPhnum = b64 ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum);
    size_t ulEhdr = b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    size_t ulType = ulEhdr + (b64 ? offsetof(Elf64_Phdr, p_type) : offsetof(Elf32_Phdr, p_type));
    size_t ulOffset = ulEhdr + (b64 ? offsetof(Elf64_Phdr, p_offset) : offsetof(Elf32_Phdr, p_offset));
    size_t ulFilesz = ulEhdr + (b64 ? offsetof(Elf64_Phdr, p_filesz) : offsetof(Elf32_Phdr, p_filesz));
    size_t ulWord = b64 ? 8 : 4;

    // Writes ullValue into ulBytes bytes at ulAt in the host's byte order.
    static void Put(Bytes *p, size_t ulAt, uint64_t ullValue, size_t ulBytes)
    {
        const bool bLittle = UPDATE_ElfHostIdentity().ucData == ELFDATA2LSB;
        for (size_t i = 0; i < ulBytes; ++i) {
            (*p)[ulAt + (bLittle ? i : ulBytes - 1 - i)] = static_cast<unsigned char>(ullValue >> (8 * i));
        }
    }
};

struct LOGGED_S {
    int lRet;
    std::string strLog;
    std::string strOut;
};

LOGGED_S Logged(const std::function<int()> &fn)
{
    int lRet = 0;
    LOG_CAPTURE_S stCapture = CaptureLog([&] { lRet = fn(); });
    return {lRet, stCapture.strLog, stCapture.strOut};
}

// A package of board 12's layout: every entry's data laid one after the other from
// 4096 (each entry as given, then the data it names written at its offset).
struct PACKAGE_S {
    std::vector<TestEntry> entries = std::vector<TestEntry>(11, TestEntry{"", 0, 0, 0});
    std::vector<std::pair<uint32_t, Bytes>> data;
    uint64_t ullCut = 0;  // file cut to this length when not 0

    void Set(uint32_t ulIndex, const std::string &strName, const Bytes &bytes, uint32_t ulOffset, uint32_t ulFlash)
    {
        entries[ulIndex] = {strName, static_cast<uint32_t>(bytes.size()), ulOffset, ulFlash};
        data.emplace_back(ulOffset, bytes);
    }
    Bytes Build() const
    {
        Bytes pkg = MakeHead("V$x$R1$0", "BOARD", static_cast<uint32_t>(entries.size()), entries);
        for (const auto &stPart : data) {
            if (pkg.size() < stPart.first + stPart.second.size()) {
                pkg.resize(stPart.first + stPart.second.size());
            }
            std::copy(stPart.second.begin(), stPart.second.end(), pkg.begin() + stPart.first);
        }
        if (ullCut != 0) {
            pkg.resize(ullCut);
        }
        return pkg;
    }
};

// The good package: kernel, program, updater and customization archive in turn.
PACKAGE_S GoodPackage()
{
    PACKAGE_S stPkg;
    stPkg.Set(IDX_KERNEL, "kernel", Pattern(70000, 1), 4096, KERNEL_AT);
    stPkg.Set(IDX_PROGRAM, "program", Pattern(90000, 2), 4096 + 70000, PROGRAM_AT);
    stPkg.Set(IDX_UPDATER, "update", HostProgram(), 4096 + 160000, 0);
    stPkg.Set(IDX_CUSTOM, "custom.zip", Pattern(3000, 3), 4096 + 160000 + UPDATER_SIZE, 0);
    return stPkg;
}

// One case of the table check: a good package changed by fnChange, checked for a run of
// ulType, accepted or refused with a line holding pszRefusal.
struct TABLE_CASE_S {
    const char *pszWhat;
    std::function<void(PACKAGE_S *)> fnChange;
    uint32_t ulType;
    const char *pszRefusal;  // null: accepted
};

class PackageTable : public ::testing::Test {
protected:
    // The check's verdict on the case: accepted in silence, or refused with its line (on
    // the console and in the log) and the refusal's own line.
    void ExpectVerdict(const TABLE_CASE_S &c)
    {
        SCOPED_TRACE(c.pszWhat);
        PACKAGE_S stPkg = GoodPackage();
        c.fnChange(&stPkg);
        LOGGED_S stRun = Check(stPkg, c.ulType);
        if (c.pszRefusal == nullptr) {
            EXPECT_EQ(stRun.lRet, 0) << stRun.strOut;
            EXPECT_EQ(stRun.strOut, "");
        } else {
            EXPECT_EQ(stRun.lRet, UPDATE_ERR_PACKAGE_TABLE);
            EXPECT_NE(stRun.strOut.find(c.pszRefusal), std::string::npos) << stRun.strOut;
            EXPECT_NE(stRun.strLog.find(c.pszRefusal), std::string::npos);
            EXPECT_NE(stRun.strOut.find("update check package table failed."), std::string::npos);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    }

    LOGGED_S Check(const PACKAGE_S &stPkg, uint32_t ulType)
    {
        const std::string strPath = m_dir / "Program.bin";
        EXPECT_TRUE(WriteFile(strPath, stPkg.Build()));
        unsigned int ulNum = 0;
        HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPath.c_str(), &ulNum));
        EXPECT_NE(pstTable.get(), nullptr);
        return Logged([&] { return CheckFile(ulType, pstTable.get(), ulNum, strPath); });
    }

    TempDir m_dir;
};

TEST_F(PackageTable, UsedEntriesInsideTheFileAndTheirPartitions)
{
    Bytes script = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'r', 'e', 'b', 'o', 'o', 't', '\n'};
    const TABLE_CASE_S astCases[] = {
        {"good package, handed over", [](PACKAGE_S *) {}, BOARD12_ALL_HANDOVER, nullptr},
        {"good package, installed directly", [](PACKAGE_S *) {}, BOARD12_ALL, nullptr},
        {"kernel starting in the head (its table written as the kernel)",
         [](PACKAGE_S *p) { p->entries[IDX_KERNEL].ulOffset = 2048; }, BOARD12_ALL,
         "package entry 3 (kernel) starts at 2048, inside the 4096-byte head."},
        {"program running past the end of the file",
         [](PACKAGE_S *p) {
             p->entries[IDX_PROGRAM].ulLength += 1;
             p->ullCut = 4096 + 160000;
         },
         UPDATE_TYPE_PROGRAM, "package entry 4 (program) ends at 164097, past the end of the file (164096 bytes)."},
        {"updater past the end of the file (an empty /tmp/busybox)",
         [](PACKAGE_S *p) { p->entries[IDX_UPDATER].ulOffset = 1u << 30; }, BOARD12_ALL_HANDOVER,
         "package entry 8 (update) ends at"},
        {"kernel overlapping the program", [](PACKAGE_S *p) { p->entries[IDX_KERNEL].ulLength += 1; },
         UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM, "package entry 4 (program) overlaps entry 3 (kernel)."},
        {"archive overlapping the program", [](PACKAGE_S *p) { p->entries[IDX_CUSTOM].ulOffset = 4096 + 80000; },
         BOARD12_ALL, "overlaps entry 4 (program)."},
        {"kernel at flash offset 0, over the boot loader",
         [](PACKAGE_S *p) { p->entries[IDX_KERNEL].ulFlashOffset = 0; }, UPDATE_TYPE_KERNEL,
         "package entry 3 (kernel): 70000 bytes at flash offset 0x0 do not fit partition kernel (0xc0000, 0x1e0000 "
         "bytes)."},
        {"kernel crossing into the program partition",
         [](PACKAGE_S *p) { p->entries[IDX_KERNEL].ulFlashOffset = PROGRAM_AT - 0x10000; }, UPDATE_TYPE_KERNEL,
         "do not fit partition kernel"},
        {"program filling its partition to the last byte",
         [](PACKAGE_S *p) { p->entries[IDX_PROGRAM].ulFlashOffset = PROGRAM_END - 0x20000; }, UPDATE_TYPE_PROGRAM,
         nullptr},
        {"program's last erase block crossing the end of its partition",
         [](PACKAGE_S *p) { p->entries[IDX_PROGRAM].ulFlashOffset = PROGRAM_END - 0x10000; }, UPDATE_TYPE_PROGRAM,
         "do not fit partition program"},
        {"a data file as the package's updater",
         [&](PACKAGE_S *p) {
             p->Set(IDX_UPDATER, "update", script, 4096 + 160000, 0);
             p->entries[IDX_CUSTOM] = {"", 0, 0, 0};
         },
         BOARD12_ALL_HANDOVER, "package entry 8 (update), the package's updater, is not a program for this machine."},
        {"an updater whose program header size is 0 (the kernel refuses it, a shell would read it)",
         [](PACKAGE_S *p) {
             Bytes updater = HostProgram();
             HOST_ELF_S::Put(&updater, HOST_ELF_S().ulPhentsize, 0, 2);
             p->Set(IDX_UPDATER, "update", updater, 4096 + 160000, 0);
         },
         BOARD12_ALL_HANDOVER, "package entry 8 (update), the package's updater, is not a program for this machine."},
        {"an updater cut after its ELF header",
         [](PACKAGE_S *p) {
             Bytes updater = HostProgram();
             updater.resize(HOST_ELF_S().ulEhdr);
             p->Set(IDX_UPDATER, "update", updater, 4096 + 160000, 0);
         },
         BOARD12_ALL_HANDOVER, "package entry 8 (update), the package's updater, is not a program for this machine."},
        {"a data file as the updater of a run that does not hand over",
         [&](PACKAGE_S *p) {
             p->Set(IDX_UPDATER, "update", script, 4096 + 160000, 0);
             p->entries[IDX_CUSTOM] = {"", 0, 0, 0};
         },
         BOARD12_ALL, nullptr},
        {"a boot loader the run does not write is not looked at",
         [](PACKAGE_S *p) {
             p->entries[IDX_UBOOT] = {"uboot", 100, 2048, 0x900000};
         },
         UPDATE_TYPE_KERNEL, nullptr},
        {"nor an archive a boot-loader run does not load",
         [](PACKAGE_S *p) { p->entries[IDX_CUSTOM].ulOffset = 1u << 30; }, UPDATE_TYPE_UBOOT, nullptr},
        // The copy erases whole blocks from where it starts: the program's ten attempts
        // would fail after the kernel was written.
        {"program starting inside an erase block of its partition",
         [](PACKAGE_S *p) { p->entries[IDX_PROGRAM].ulFlashOffset = PROGRAM_AT + 4100; }, BOARD12_ALL,
         "package entry 4 (program): flash offset 0x2a1004 is not on an erase-block boundary of partition program "
         "(0x10000-byte blocks)."},
        {"kernel on a later erase block of its partition",
         [](PACKAGE_S *p) { p->entries[IDX_KERNEL].ulFlashOffset = KERNEL_AT + 0x10000; }, BOARD12_ALL, nullptr},
    };
    for (const TABLE_CASE_S &c : astCases) {
        ExpectVerdict(c);
    }
}

TEST(UpdaterElf, OnlyAnExecutableOfThisMachine)
{
    const Bytes own = OwnElfHead();
    const ELF_IDENTITY_S stHost = UPDATE_ElfHostIdentity();
    ASSERT_TRUE(UPDATE_ElfIsExecutableFor(own.data(), own.size(), stHost));
    // The half-words of the header in the running updater's byte order.
    const size_t ulType = EI_NIDENT, ulMachine = EI_NIDENT + 2;
    const bool bLittle = stHost.ucData == ELFDATA2LSB;
    auto PutHalf = [&](Bytes *p, size_t ulAt, uint16_t usValue) {
        (*p)[ulAt + (bLittle ? 0 : 1)] = static_cast<unsigned char>(usValue);
        (*p)[ulAt + (bLittle ? 1 : 0)] = static_cast<unsigned char>(usValue >> 8);
    };
    const uint16_t usOther = stHost.usMachine == EM_ARM ? EM_X86_64 : EM_ARM;
    struct CASE_S {
        const char *pszWhat;
        std::function<void(Bytes *)> fnChange;
    } astCases[] = {
        {"another machine", [&](Bytes *p) { PutHalf(p, ulMachine, usOther); }},
        {"the other class", [](Bytes *p) { (*p)[EI_CLASS] ^= ELFCLASS32 ^ ELFCLASS64; }},
        {"the other byte order", [](Bytes *p) { (*p)[EI_DATA] ^= ELFDATA2LSB ^ ELFDATA2MSB; }},
        {"an object file", [&](Bytes *p) { PutHalf(p, ulType, ET_REL); }},
        {"a core file", [&](Bytes *p) { PutHalf(p, ulType, ET_CORE); }},
        {"no ELF magic", [](Bytes *p) { (*p)[1] = 'X'; }},
        {"cut inside the header", [](Bytes *p) { p->resize(EI_NIDENT + 4); }},
        {"a shell script", [](Bytes *p) { *p = Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}; }},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes head = own;
        c.fnChange(&head);
        EXPECT_FALSE(UPDATE_ElfIsExecutableFor(head.data(), head.size(), stHost));
    }
}

// The program headers: what the kernel needs to load the file, inside the file. The rule
// reads the file as a region of a larger one (a package entry), so every case lies at an
// offset with bytes after it that the region does not include.
TEST(UpdaterElf, ProgramHeadersInsideTheFileAndSomethingToLoad)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const HOST_ELF_S e;
    const ELF_IDENTITY_S stHost = UPDATE_ElfHostIdentity();
    auto Put = HOST_ELF_S::Put;
    struct CASE_S {
        const char *pszWhat;
        std::function<void(Bytes *)> fnChange;
        ELF_VERDICT_E eVerdict;
    } astCases[] = {
        {"a good program", [](Bytes *) {}, ELF_VERDICT_E::OK},
        {"another machine's header", [](Bytes *p) { (*p)[EI_CLASS] ^= ELFCLASS32 ^ ELFCLASS64; },
         ELF_VERDICT_E::NOT_EXECUTABLE},
        {"e_phentsize 0", [&](Bytes *p) { Put(p, e.ulPhentsize, 0, 2); }, ELF_VERDICT_E::HEADER_SIZE},
        {"e_phentsize of the other class", [&](Bytes *p) { Put(p, e.ulPhentsize, e.b64 ? 32 : 56, 2); },
         ELF_VERDICT_E::HEADER_SIZE},
        {"no program header", [&](Bytes *p) { Put(p, e.ulPhnum, 0, 2); }, ELF_VERDICT_E::TABLE_OUTSIDE},
        {"the table past the end", [&](Bytes *p) { Put(p, e.ulPhoff, UPDATER_SIZE - 8, e.ulWord); },
         ELF_VERDICT_E::TABLE_OUTSIDE},
        {"the table at an offset that wraps around", [&](Bytes *p) { Put(p, e.ulPhoff, ~0ull, e.ulWord); },
         ELF_VERDICT_E::TABLE_OUTSIDE},
        {"cut after the ELF header", [&](Bytes *p) { p->resize(e.ulEhdr); }, ELF_VERDICT_E::TABLE_OUTSIDE},
        {"more program headers than the kernel reads", [&](Bytes *p) { Put(p, e.ulPhnum, 0xffff, 2); },
         ELF_VERDICT_E::TABLE_OUTSIDE},
        {"nothing to load (PT_NOTE)", [&](Bytes *p) { Put(p, e.ulType, PT_NOTE, 4); }, ELF_VERDICT_E::NO_LOAD},
        {"a segment one byte past the end", [&](Bytes *p) { Put(p, e.ulFilesz, UPDATER_SIZE + 1, e.ulWord); },
         ELF_VERDICT_E::SEGMENT_OUTSIDE},
        {"a segment whose end wraps around",
         [&](Bytes *p) {
             Put(p, e.ulOffset, 16, e.ulWord);
             Put(p, e.ulFilesz, e.b64 ? ~0ull : 0xffffffffull, e.ulWord);
         },
         ELF_VERDICT_E::SEGMENT_OUTSIDE},
        {"a program cut short: its segment past the cut", [](Bytes *p) { p->resize(UPDATER_SIZE / 2); },
         ELF_VERDICT_E::SEGMENT_OUTSIDE},
    };
    constexpr uint64_t AT = 1000;
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes program = HostProgram();
        c.fnChange(&program);
        Bytes file = Pattern(AT, 5);
        file.insert(file.end(), program.begin(), program.end());
        file.resize(file.size() + 4096, 0x5a);  // bytes after the region
        ASSERT_TRUE(WriteFile(dir / "file", file));
        UniqueFd fd(open((dir / "file").c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(UPDATE_ElfCheckProgram(fd.get(), AT, program.size(), stHost), c.eVerdict);
    }
    // The running test program, a real one, whole.
    UniqueFd fdSelf(open("/proc/self/exe", O_RDONLY));
    struct stat stSelf = {};
    ASSERT_TRUE(fdSelf.valid() && fstat(fdSelf.get(), &stSelf) == 0);
    EXPECT_EQ(UPDATE_ElfCheckProgram(fdSelf.get(), 0, static_cast<uint64_t>(stSelf.st_size), stHost),
              ELF_VERDICT_E::OK);
}

// A board with slave-board partitions (no board of this build has them): kernel and
// slave kernel on NOR, the slave kernel's partition after the kernel's.
class SlaveBoard : public ::testing::Test {
protected:
    // The step publishes its progress to the device's rate file in /tmp.
    static void SetUpTestSuite() { s_bPrivate = MakePrivateTmp(); }

    void SetUp() override
    {
        if (!s_bPrivate) {
            GTEST_SKIP() << "no private /tmp (mount and user namespaces unavailable)";
        }
        m_astPart[PART_CHIP] = {"chip", 0, 0x1000000, 0x10000, 1};
        m_astPart[PART_KERNEL] = {"kernel", 0x100000, 0x200000, 0x10000, 1};
        m_astPart[PART_SLAVE_KERNEL] = {"slavekernel", 0x300000, 0x100000, 0x10000, 1};
        m_stProfile.ulFlashType = FLASH_TYPE_NOR;
        m_stProfile.ulUpdateMask = 0xfff;
        m_stProfile.astImageDev[SLOT_KERNEL] = {3, "/dev/mtd4"};
        m_stProfile.astImageDev[SLOT_PROGRAM] = {4, "/dev/mtd5"};
        m_stProfile.astImageDev[SLOT_SLAVE_KERNEL] = {11, "/dev/mtd10"};
        m_stProfile.pstPartition = m_astPart;
        ASSERT_TRUE(m_dir.Valid());
        MACHINE_ResetRecord();
    }

    static bool s_bPrivate;
    PARTITION_INFO_S m_astPart[PARTITION_ENTRY_NUM] = {};
    BOARD_PROFILE_S m_stProfile = {};
    TempDir m_dir;
};

bool SlaveBoard::s_bPrivate = false;

TEST_F(SlaveBoard, AbsentSlaveImageWritesNothing)
{
    BoardScope stScope(&m_stProfile);
    // The table ends before the slave kernel's entry (11), then holds it empty.
    for (uint32_t ulNum : {4u, 12u}) {
        SCOPED_TRACE(ulNum);
        std::vector<SUB_IMAGE_S> table(ulNum, SUB_IMAGE_S{});
        const UPDATE_PLAN_S stPlan = Plan(UPDATE_TYPE_KERNEL, table.data(), ulNum, m_dir / "Program.bin");
        LOGGED_S stRun = Logged([&] { return UPDATE_LoadSlave(&stPlan); });
        EXPECT_EQ(stRun.lRet, 0);
        EXPECT_NE(stRun.strOut.find("update slave uImage......"), std::string::npos);
        const char szNone[] = "no SlaveKernel.bin image in the package: nothing written";
        EXPECT_NE(stRun.strOut.find(szNone), std::string::npos) << stRun.strOut;
        EXPECT_NE(stRun.strLog.find(szNone), std::string::npos);
        EXPECT_EQ(stRun.strLog.find("Begin write flash"), std::string::npos);
        EXPECT_EQ(MACHINE_RecordedLines({"argv", "system"}), std::vector<std::string>{});
    }
    // The entry present: written at its chip offset through the whole-chip device.
    std::vector<SUB_IMAGE_S> table(12, SUB_IMAGE_S{});
    table[11].FileLength = 5000;
    table[11].FileOffset = 8192;
    table[11].FlashOffset = 0x300000;
    const std::string strPkg = m_dir / "Program.bin";
    const UPDATE_PLAN_S stPlan = Plan(UPDATE_TYPE_SLAVE_KERNEL, table.data(), 12, strPkg);
    LOGGED_S stRun = Logged([&] { return UPDATE_LoadSlave(&stPlan); });
    EXPECT_EQ(stRun.lRet, 0);
    EXPECT_EQ(MACHINE_RecordedLines({"argv", "system"}),
              std::vector<std::string>{"argv /tmp/busybox flashcp -p /tmp/update_progress.log -g 8192 -l 5000 -o 3145728 " + strPkg + " /dev/mtd0"});
}

TEST_F(SlaveBoard, TableCheckCoversTheSlaveImages)
{
    BoardScope stScope(&m_stProfile);
    PACKAGE_S stPkg;
    stPkg.entries.resize(12, TestEntry{"", 0, 0, 0});
    stPkg.Set(3, "kernel", Pattern(5000, 1), 4096, 0x100000);
    stPkg.Set(11, "slavekernel", Pattern(5000, 2), 4096 + 5000, 0x300000);
    const std::string strPath = m_dir / "Program.bin";
    for (uint32_t ulFlash : {0x300000u, 0x100000u}) {
        SCOPED_TRACE(ulFlash);
        stPkg.entries[11].ulFlashOffset = ulFlash;
        ASSERT_TRUE(WriteFile(strPath, stPkg.Build()));
        unsigned int ulNum = 0;
        HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPath.c_str(), &ulNum));
        ASSERT_NE(pstTable.get(), nullptr);
        LOGGED_S stRun = Logged([&] { return CheckFile(UPDATE_TYPE_KERNEL, pstTable.get(), ulNum, strPath); });
        if (ulFlash == 0x300000u) {
            EXPECT_EQ(stRun.lRet, 0) << stRun.strOut;
        } else {
            EXPECT_EQ(stRun.lRet, UPDATE_ERR_PACKAGE_TABLE);
            EXPECT_NE(stRun.strOut.find("package entry 11 (slavekernel): 5000 bytes at flash offset 0x100000 do not "
                                        "fit partition slavekernel"),
                      std::string::npos)
                << stRun.strOut;
        }
    }
}

}  // namespace

namespace {

// Edges of the table check that a near-miss in its arithmetic lets through: an end that
// wraps 32 bits, and a write whose length fits the partition while its last erase block
// does not.
TEST_F(PackageTable, EndsAndEraseBlocksAtTheLimits)
{
    const TABLE_CASE_S astCases[] = {
        // 0xfffff000 + 0x2000 is 0x1000 in 32 bits: inside the file, before every image.
        {"archive whose end wraps 32 bits",
         [](PACKAGE_S *p) {
             p->entries[IDX_CUSTOM] = {"custom.zip", 0x2000, 0xfffff000u, 0};
         },
         BOARD12_ALL, "package entry 10 (custom.zip) ends at 4294971392, past the end of the file"},
        // 90000 bytes in the 0x16000 (90112) bytes before the partition's end, but two
        // erase blocks of 0x10000 from where the write starts.
        {"program fitting its partition by length, its last erase block not",
         [](PACKAGE_S *p) { p->entries[IDX_PROGRAM].ulFlashOffset = PROGRAM_END - 0x16000; }, UPDATE_TYPE_PROGRAM,
         "do not fit partition program"},
        {"program ending on the partition's last erase block",
         [](PACKAGE_S *p) { p->entries[IDX_PROGRAM].ulFlashOffset = PROGRAM_END - 0x20000; }, UPDATE_TYPE_PROGRAM,
         nullptr},
    };
    for (const TABLE_CASE_S &c : astCases) {
        ExpectVerdict(c);
    }
}

// A board whose two slots read one entry (the kernel written to the main and the slave
// board from one image): the run uses that entry twice, which is no overlap.
TEST_F(SlaveBoard, TwoWritesOfOneEntryAreNoOverlap)
{
    m_stProfile.astImageDev[SLOT_SLAVE_KERNEL] = {3, "/dev/mtd10"};
    m_astPart[PART_SLAVE_KERNEL] = {"slavekernel", 0x100000, 0x200000, 0x10000, 1};
    BoardScope stScope(&m_stProfile);
    PACKAGE_S stPkg;
    stPkg.entries.resize(12, TestEntry{"", 0, 0, 0});
    stPkg.Set(3, "kernel", Pattern(5000, 1), 4096, 0x100000);
    const std::string strPath = m_dir / "Program.bin";
    ASSERT_TRUE(WriteFile(strPath, stPkg.Build()));
    unsigned int ulNum = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPath.c_str(), &ulNum));
    ASSERT_NE(pstTable.get(), nullptr);
    LOGGED_S stRun = Logged(
        [&] { return CheckFile(UPDATE_TYPE_KERNEL | UPDATE_TYPE_SLAVE_KERNEL, pstTable.get(), ulNum, strPath); });
    EXPECT_EQ(stRun.lRet, 0) << stRun.strOut;
    EXPECT_EQ(stRun.strOut, "");
}

}  // namespace

namespace {

SUB_IMAGE_S Entry(const char *pszName, uint32_t ulLength, uint32_t ulOffset, uint32_t ulFlash)
{
    SUB_IMAGE_S st = {};
    snprintf(st.FileName, sizeof(st.FileName), "%s", pszName);
    st.FileLength = ulLength;
    st.FileOffset = ulOffset;
    st.FlashOffset = ulFlash;
    return st;
}

// The steps that run, in order ("(forced)" after the boot loader the installed version
// forces), then check mode's lines.
std::vector<std::string> Shown(const UPDATE_PLAN_S &stPlan)
{
    std::vector<std::string> vec;
    for (size_t i = 0; i < stPlan.ulSteps; ++i) {
        const PLAN_STEP_S &stStep = stPlan.astSteps[i];
        if (stStep.bRuns) {
            vec.push_back(std::string(stStep.pstKind->pszName) + (stStep.bForced ? " (forced)" : ""));
        }
    }
    for (const std::string &strLine : UPDATE_PlanLines(&stPlan)) {
        vec.push_back(strLine);
    }
    return vec;
}

// What a run's bits make on board 12 (NOR: every image through the whole chip at its chip
// offset) and on the NAND board 8 (each image from the start of its partition device),
// with and without the boot loader the installed version forces.
TEST(InstallPlan, StepsOfTheRunsBitsInOrderWithTheirExtents)
{
    std::vector<SUB_IMAGE_S> board12(11, SUB_IMAGE_S{});
    board12[0] = Entry("u-boot", 100000, 4096, 0);
    board12[3] = Entry("uImage", 1560001, 110000, 0xc0000);
    board12[4] = Entry("program", 90000, 1700000, 0x2a0000);
    board12[8] = Entry("update", 5000, 1800000, 0);
    board12[10] = Entry("custom.zip", 3000, 1810000, 0);
    std::vector<SUB_IMAGE_S> board8(12, SUB_IMAGE_S{});
    board8[0] = Entry("u-boot", 200000, 4096, 0);
    board8[3] = Entry("uImage", 300000, 210000, 0x1234);  // NAND: the flash offset is not used
    board8[4] = Entry("program", 131073, 510000, 0);
    board8[11] = Entry("tv\ncfg", 1000, 700000, 0);

    const std::string strKernel12 = "plan: uImage.bin 'uImage' -> kernel (/dev/mtd0) at 0xc0000, 1560001 bytes, 24 blocks\n";
    const std::string strProgram12 = "plan: Program.bin 'program' -> program (/dev/mtd0) at 0x2a0000, 90000 bytes, 2 blocks\n";
    const std::string strUboot12 = "plan: Uboot.bin 'u-boot' -> uboot (/dev/mtd0) at 0x0, 100000 bytes, 2 blocks\n";
    const std::string strCustom = "plan: customization 'custom.zip' is applied\n";
    const struct {
        const char *pszWhat;
        uint32_t ulBoard;
        uint32_t ulType;
        bool bForceUboot;
        std::vector<std::string> vecShown;
    } astCases[] = {
        {"all on board 12", 12, BOARD12_ALL, false,
         {"uImage.bin", "Program.bin", strKernel12, strProgram12, strCustom}},
        {"all with the boot loader forced: written after the kernel", 12, BOARD12_ALL, true,
         {"uImage.bin", "Uboot.bin (forced)", "Program.bin", strKernel12, strUboot12, strProgram12, strCustom}},
        {"the boot loader asked for: its own step, last, and no customization", 12, UPDATE_TYPE_UBOOT, true,
         {"Uboot.bin", strUboot12}},
        {"the configuration: erased, no line", 12, UPDATE_TYPE_CONFIG | UPDATE_TYPE_KERNEL, false,
         {"uImage.bin", "Config.bin", strKernel12, strCustom}},
        {"a hand-over: the package's updater decides the writes", 12, BOARD12_ALL_HANDOVER, false,
         {"uImage.bin", "Program.bin", "plan: updater 'update' runs\n"}},
        {"the hand-over bit without an updater in the package", 8, UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, false,
         {"uImage.bin", "plan: uImage.bin 'uImage' -> kernel (/dev/mtd4) at 0x0, 300000 bytes, 3 blocks\n"}},
        {"every image on the NAND board 8", 8,
         UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_TVCONFIG | UPDATE_TYPE_UBOOT, false,
         {"uImage.bin", "Program.bin", "TvConfig.bin", "Uboot.bin",
          "plan: uImage.bin 'uImage' -> kernel (/dev/mtd4) at 0x0, 300000 bytes, 3 blocks\n",
          "plan: Program.bin 'program' -> program (/dev/mtd5) at 0x0, 131073 bytes, 2 blocks\n",
          "plan: TvConfig.bin 'tv\\x0acfg' -> tvconfig (/dev/mtd9) at 0x0, 1000 bytes, 1 blocks\n",
          "plan: Uboot.bin 'u-boot' -> uboot (/dev/mtd1) at 0x0, 200000 bytes, 2 blocks\n"}},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        const BOARD_PROFILE_S *pstProfile = nullptr;
        ASSERT_EQ(UPDATE_SelectBoardProfile(c.ulBoard, &pstProfile), 0);
        const std::vector<SUB_IMAGE_S> &table = c.ulBoard == 12 ? board12 : board8;
        const PLAN_REQUEST_S stReq = {c.ulType, pstProfile, table.data(), static_cast<uint32_t>(table.size()),
                                      c.bForceUboot, "/tmp/Program.bin"};
        UPDATE_PLAN_S stPlan;
        UPDATE_MakePlan(&stReq, &stPlan);
        EXPECT_EQ(Shown(stPlan), c.vecShown);
    }
}

// The progress values of the image steps, run or not, and where each write's progress
// rises to: the forced boot loader's own 60, the program's 65, the TV configuration's 70
// and 80, the boot loader's 85; the slave steps' 90 and 95.
TEST(InstallPlan, ProgressValuesOfEveryStep)
{
    const BOARD_PROFILE_S *pstProfile = nullptr;
    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &pstProfile), 0);
    const PLAN_REQUEST_S stReq = {UPDATE_TYPE_KERNEL, pstProfile, nullptr, 0, false, "/tmp/Program.bin"};
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stReq, &stPlan);
    std::vector<std::string> vecSteps;
    for (size_t i = 0; i < stPlan.ulSteps; ++i) {
        const PLAN_STEP_S &st = stPlan.astSteps[i];
        vecSteps.push_back(std::string(st.pstKind->pszName) + " " + std::to_string(st.aulRates[0]) + " " +
                           std::to_string(st.aulRates[1]) + " -> " + std::to_string(st.ulEndRate));
    }
    EXPECT_EQ(vecSteps, (std::vector<std::string>{"uImage.bin 0 0 -> 60", "Uboot.bin 60 0 -> 60",
                                                  "Program.bin 65 0 -> 65", "TvConfig.bin 70 80 -> 70",
                                                  "Uboot.bin 85 0 -> 85", "Config.bin 0 0 -> 0",
                                                  "SlaveKernel.bin 90 0 -> 0", "SlaveProgram.bin 95 0 -> 0",
                                                  "SlaveUboot.bin 0 0 -> 0"}));
}

}  // namespace
