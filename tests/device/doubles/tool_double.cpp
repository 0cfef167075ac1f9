// SPDX-License-Identifier: Apache-2.0
// Doubles of the board's own tools, one program chosen by the name it is started under:
//
//   nandwrite -p|-o DEV -g OFFSET -l LENGTH -m SOURCE   writes that slice of SOURCE into the
//                                                      NAND partition DEV, skipping bad blocks
//   nandwrite_mboot -g OFFSET -l LENGTH -m SOURCE      the same into the boot-loader partition
//   ubiupdatevol VOLUME --skip OFFSET -s LENGTH SOURCE the slice becomes the volume's content
//                                                      (/var/bench/ubi/<volume name>)
//   flash_eraseall DEV                                 erases every good block of DEV
//   loadtools FILE KIND                                stores FILE as /var/bench/loadtools/KIND
//   flash_tool w FILE                                  stores FILE in /var/bench/flash_tool/
//   daemon, core                                       the recorder's application processes:
//                                                      they wait until they are killed
//   busybox flashcp [-g OFFSET] [-l LENGTH] [-o FLASH_OFFSET] FILE DEV
//   busybox flash_eraseall DEV                         the board busybox's flash applets, when a
//                                                      scenario puts this program in place of
//                                                      /bin/busybox; every other applet and
//                                                      name runs Debian's busybox, kept at
//                                                      /usr/lib/bench/busybox
//   flash_pattern --print START LENGTH | --fill DEV    the bench's known flash content (not
//                                                      journalled): every 32-bit little-endian
//                                                      word holds its chip offset ^ 0xa5a5a5a5
//   bench_clock [SECONDS]                              prints the clock (seconds since the
//                                                      epoch) or sets it, with 64-bit time
//                                                      (the ARM board's busybox has 32-bit
//                                                      time and stops at 2038); not journalled
//
// Every call is appended to /var/bench/journal as one line:
//   <seconds.nanoseconds> <tool> <arguments...> => <exit status>
// A call fails on demand (exit status, nothing written) as /var/bench/fail/<tool> says, one
// rule a line: "next N [STATUS]" (the next N calls), "call K [STATUS]" (the K-th call of
// this tool since boot, from 1), "always [STATUS]". STATUS defaults to 1.
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char kBenchDir[] = "/var/bench";
constexpr const char kBootPartition[] = "/dev/mtd1";
constexpr const char kRealBusybox[] = "/usr/lib/bench/busybox";

std::string g_tool;

int Fail(const char *fmt, const char *arg = "") {
    fprintf(stderr, "%s: ", g_tool.c_str());
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n");
    return 1;
}

std::string Quote(const std::string &s) {
    if (!s.empty() && s.find_first_of(" \t'\"\\") == std::string::npos) return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// Counts this call and applies the failure rules; returns the status to fail with, or 0.
int FailOnDemand() {
    mkdir((std::string(kBenchDir) + "/count").c_str(), 0755);
    std::string count_path = std::string(kBenchDir) + "/count/" + g_tool;
    long call = std::atol(ReadText(count_path).c_str()) + 1;
    WriteFile(count_path, std::to_string(call) + "\n");

    std::string rules_path = std::string(kBenchDir) + "/fail/" + g_tool;
    std::istringstream rules(ReadText(rules_path));
    std::string line, kept;
    int status = 0;
    while (std::getline(rules, line)) {
        char verb[16] = "";
        long n = 0;
        int st = 1;
        int got = sscanf(line.c_str(), "%15s %ld %d", verb, &n, &st);
        if (!strcmp(verb, "always") && got >= 2) st = static_cast<int>(n);
        if (st == 0) st = 1;
        if (!strcmp(verb, "next") && got >= 2) {
            if (n > 0 && !status) {
                status = st;
                --n;
            }
            if (n > 0) kept += "next " + std::to_string(n) + " " + std::to_string(st) + "\n";
            continue;
        }
        if (!strcmp(verb, "call") && got >= 2 && n == call && !status) status = st;
        if (!strcmp(verb, "always") && !status) status = st;
        kept += line + "\n";
    }
    if (access(rules_path.c_str(), F_OK) == 0) WriteFile(rules_path, kept);
    return status;
}

void Journal(const std::vector<std::string> &args, int status) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char stamp[48];
    snprintf(stamp, sizeof stamp, "%lld.%09ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
    std::string line = std::string(stamp) + " " + g_tool;
    for (const auto &a : args) line += " " + Quote(a);
    line += " => " + std::to_string(status) + "\n";
    int fd = open((std::string(kBenchDir) + "/journal").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    flock(fd, LOCK_EX);
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

bool ParseNumber(const std::string &text, unsigned long long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    *out = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == 0;
}

// Writes LENGTH bytes of SOURCE from OFFSET to the start of the MTD device, one erase block
// at a time, skipping bad blocks; the last page is padded with 0xff.
int WriteSlice(const std::string &dev, const std::string &source, unsigned long long offset,
               unsigned long long length) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("cannot open %s", source.c_str());
    struct stat st;
    if (fstat(in, &st) != 0 || offset + length > static_cast<unsigned long long>(st.st_size)) {
        close(in);
        return Fail("slice lies outside %s", source.c_str());
    }
    int out = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (out < 0) {
        close(in);
        return Fail("cannot open %s", dev.c_str());
    }
    mtd_info_user info{};
    if (ioctl(out, MEMGETINFO, &info) != 0) {
        close(in);
        close(out);
        return Fail("%s is not an MTD device", dev.c_str());
    }
    const unsigned page = info.writesize ? info.writesize : 1;
    std::vector<char> block(info.erasesize);
    unsigned long long done = 0;
    int rc = 0;
    for (loff_t ofs = 0; done < length; ofs += info.erasesize) {
        if (ofs + info.erasesize > info.size) {
            rc = Fail("not enough good blocks in %s", dev.c_str());
            break;
        }
        loff_t probe = ofs;
        int bad = ioctl(out, MEMGETBADBLOCK, &probe);
        if (bad > 0) {
            fprintf(stderr, "%s: skipping bad block at 0x%llx\n", g_tool.c_str(),
                    static_cast<unsigned long long>(ofs));
            continue;
        }
        unsigned long long chunk = std::min<unsigned long long>(length - done, info.erasesize);
        if (pread(in, block.data(), chunk, offset + done) != static_cast<ssize_t>(chunk)) {
            rc = Fail("read error on %s", source.c_str());
            break;
        }
        unsigned long long padded = (chunk + page - 1) / page * page;
        memset(block.data() + chunk, 0xff, padded - chunk);
        if (pwrite(out, block.data(), padded, ofs) != static_cast<ssize_t>(padded)) {
            rc = Fail("write error on %s", dev.c_str());
            break;
        }
        done += chunk;
    }
    close(in);
    close(out);
    return rc;
}

int EraseAll(const std::string &dev) {
    int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open %s", dev.c_str());
    mtd_info_user info{};
    if (ioctl(fd, MEMGETINFO, &info) != 0) {
        close(fd);
        return Fail("%s is not an MTD device", dev.c_str());
    }
    int rc = 0;
    for (uint32_t ofs = 0; ofs < info.size; ofs += info.erasesize) {
        loff_t probe = ofs;
        if (ioctl(fd, MEMGETBADBLOCK, &probe) > 0) continue;
        erase_info_user e{ofs, info.erasesize};
        if (ioctl(fd, MEMERASE, &e) != 0) rc = Fail("erase error on %s", dev.c_str());
    }
    close(fd);
    return rc;
}

// Erases ceil(LENGTH / erasesize) blocks from FLASH_OFFSET, writes the slice there and
// reads it back for comparison.
int FlashCopy(const std::vector<std::string> &a) {
    unsigned long long g = 0, l = 0, o = 0;
    std::vector<std::string> operands;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string &w = a[i];
        unsigned long long *target = w == "-g" ? &g : w == "-l" ? &l : w == "-o" ? &o : nullptr;
        if (target) {
            if (i + 1 >= a.size() || !ParseNumber(a[++i], target))
                return Fail("usage: flashcp -g file_offset -l file_length -o flash_offset FILE DEV");
        } else if (!w.empty() && w[0] == '-') {
            return Fail("usage: flashcp -g file_offset -l file_length -o flash_offset FILE DEV");
        } else {
            operands.push_back(w);
        }
    }
    if (operands.size() != 2) return Fail("usage: flashcp ... FILE DEV");
    const std::string &file = operands[0], &dev = operands[1];
    std::string data = ReadText(file);
    if (l == 0) l = data.size();
    if (g + l > data.size()) return Fail("short read on %s", file.c_str());
    int fd = open(dev.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open %s", dev.c_str());
    mtd_info_user info{};
    if (ioctl(fd, MEMGETINFO, &info) != 0) {
        close(fd);
        return Fail("%s is not an MTD device", dev.c_str());
    }
    int rc = 0;
    unsigned long long blocks = (l + info.erasesize - 1) / info.erasesize;
    for (unsigned long long b = 0; b < blocks && !rc; ++b) {
        erase_info_user e{static_cast<uint32_t>(o + b * info.erasesize), info.erasesize};
        if (ioctl(fd, MEMERASE, &e) != 0) rc = Fail("erase error on %s", dev.c_str());
    }
    if (!rc && pwrite(fd, data.data() + g, l, o) != static_cast<ssize_t>(l))
        rc = Fail("write error on %s", dev.c_str());
    std::string back(l, '\0');
    if (!rc && (pread(fd, &back[0], l, o) != static_cast<ssize_t>(l) ||
                back.compare(0, l, data, g, l) != 0))
        rc = Fail("verification mismatch on %s", dev.c_str());
    close(fd);
    return rc;
}

int CopyInto(const std::string &source, const std::string &dir, const std::string &name,
             unsigned long long offset = 0, long long length = -1) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return Fail("cannot open %s", source.c_str());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (offset > data.size() || (length >= 0 && offset + length > data.size()))
        return Fail("slice lies outside %s", source.c_str());
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << data.substr(offset, length < 0 ? std::string::npos : static_cast<size_t>(length));
    return out ? 0 : Fail("cannot store %s", source.c_str());
}

// "-g OFFSET -l LENGTH -m SOURCE" with the device option of nandwrite.
struct SliceArgs {
    std::string dev, source;
    unsigned long long offset = 0, length = 0;
    bool have_offset = false, have_length = false;
};

bool ParseSlice(const std::vector<std::string> &a, bool want_dev, SliceArgs *s) {
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string &o = a[i];
        if (i + 1 >= a.size()) return false;
        const std::string &v = a[++i];
        if (want_dev && (o == "-p" || o == "-o")) s->dev = v;
        else if (o == "-g") s->have_offset = ParseNumber(v, &s->offset);
        else if (o == "-l") s->have_length = ParseNumber(v, &s->length);
        else if (o == "-m") s->source = v;
        else return false;
    }
    return (!want_dev || !s->dev.empty()) && !s->source.empty() && s->have_offset &&
           s->have_length;
}

int Run(const std::vector<std::string> &a) {
    const std::string bench = kBenchDir;
    if (g_tool == "nandwrite" || g_tool == "nandwrite_mboot") {
        SliceArgs s;
        bool mboot = g_tool == "nandwrite_mboot";
        if (!ParseSlice(a, !mboot, &s))
            return Fail(mboot ? "usage: -g OFFSET -l LENGTH -m SOURCE"
                              : "usage: -p|-o DEV -g OFFSET -l LENGTH -m SOURCE");
        return WriteSlice(mboot ? kBootPartition : s.dev, s.source, s.offset, s.length);
    }
    if (g_tool == "ubiupdatevol") {
        unsigned long long skip = 0, size = 0;
        if (a.size() != 6 || a[1] != "--skip" || a[3] != "-s" || !ParseNumber(a[2], &skip) ||
            !ParseNumber(a[4], &size))
            return Fail("usage: VOLUME --skip OFFSET -s LENGTH SOURCE");
        if (access(a[0].c_str(), F_OK) != 0 && a[0] != "/dev/ubi0_0")
            return Fail("no volume %s", a[0].c_str());
        return CopyInto(a[5], bench + "/ubi", a[0].substr(a[0].rfind('/') + 1), skip,
                        static_cast<long long>(size));
    }
    if (g_tool == "busybox") {
        std::vector<std::string> rest(a.begin() + 1, a.end());
        if (a[0] == "flashcp") return FlashCopy(rest);
        if (rest.size() != 1) return Fail("usage: flash_eraseall DEV");
        return EraseAll(rest[0]);
    }
    if (g_tool == "flash_eraseall") {
        if (a.size() != 1) return Fail("usage: DEV");
        return EraseAll(a[0]);
    }
    if (g_tool == "loadtools") {
        if (a.size() != 2 || (a[1] != "ManuInfo" && a[1] != "CfgInfo"))
            return Fail("usage: FILE ManuInfo|CfgInfo");
        return CopyInto(a[0], bench + "/loadtools", a[1]);
    }
    if (g_tool == "flash_tool") {
        if (a.size() != 2 || a[0] != "w") return Fail("usage: w FILE");
        return CopyInto(a[1], bench + "/flash_tool", a[1].substr(a[1].rfind('/') + 1));
    }
    return Fail("unknown tool %s", g_tool.c_str());
}

uint8_t PatternByte(unsigned long long ofs) {
    uint32_t word = static_cast<uint32_t>(ofs & ~3ull) ^ 0xa5a5a5a5u;
    return static_cast<uint8_t>(word >> (8 * (ofs & 3)));
}

int Pattern(const std::vector<std::string> &a) {
    unsigned long long start = 0, length = 0;
    if (a.size() == 3 && a[0] == "--print" && ParseNumber(a[1], &start) &&
        ParseNumber(a[2], &length)) {
        std::vector<char> buf(1 << 16);
        for (unsigned long long done = 0; done < length;) {
            size_t n = std::min<unsigned long long>(buf.size(), length - done);
            for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(start + done + i);
            if (fwrite(buf.data(), 1, n, stdout) != n) return 1;
            done += n;
        }
        return 0;
    }
    if (a.size() != 2 || a[0] != "--fill") return Fail("usage: --print START LENGTH | --fill DEV");
    int fd = open(a[1].c_str(), O_RDWR | O_CLOEXEC);
    mtd_info_user info{};
    if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0) return Fail("cannot open %s", a[1].c_str());
    std::vector<char> block(info.erasesize);
    int rc = 0;
    for (uint32_t ofs = 0; ofs < info.size && !rc; ofs += info.erasesize) {
        loff_t probe = ofs;
        if (ioctl(fd, MEMGETBADBLOCK, &probe) > 0) continue;
        for (uint32_t i = 0; i < info.erasesize; ++i) block[i] = PatternByte(ofs + i);
        if (pwrite(fd, block.data(), block.size(), ofs) != static_cast<ssize_t>(block.size()))
            rc = Fail("write error on %s", a[1].c_str());
    }
    close(fd);
    return rc;
}

int Clock(const std::vector<std::string> &a) {
    static_assert(sizeof(time_t) == 8, "bench_clock needs 64-bit time");
    struct timespec now = {};
    if (a.empty()) {
        clock_gettime(CLOCK_REALTIME, &now);
        printf("%lld\n", static_cast<long long>(now.tv_sec));
        return 0;
    }
    now.tv_sec = static_cast<time_t>(strtoll(a[0].c_str(), nullptr, 10));
    if (clock_settime(CLOCK_REALTIME, &now) != 0) return Fail("cannot set the clock: %s", strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *slash = strrchr(argv[0], '/');
    g_tool = slash ? slash + 1 : argv[0];
    if (g_tool == "daemon" || g_tool == "core") {
        for (;;) pause();
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (g_tool == "flash_pattern") return Pattern(args);
    if (g_tool == "bench_clock") return Clock(args);
    static const char *const kOurs[] = {"nandwrite", "nandwrite_mboot", "ubiupdatevol",
                                        "flash_eraseall", "loadtools", "flash_tool"};
    bool ours = std::find(std::begin(kOurs), std::end(kOurs), g_tool) != std::end(kOurs);
    bool flash_applet = g_tool == "busybox" && !args.empty() &&
                        (args[0] == "flashcp" || args[0] == "flash_eraseall");
    if (!ours && !flash_applet) {
        execv(kRealBusybox, argv);  // any other applet, under the name it was called by
        return Fail("cannot run %s", kRealBusybox);
    }
    mkdir(kBenchDir, 0755);
    int status = FailOnDemand();
    if (status) {
        fprintf(stderr, "%s: failing on demand with status %d\n", g_tool.c_str(), status);
    } else {
        status = Run(args);
    }
    Journal(args, status);
    return status;
}
