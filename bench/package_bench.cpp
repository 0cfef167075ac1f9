// Throughput of the package checks on one package file (256 MiB unless
// UPDATE_BENCH_MIB says otherwise; placed in UPDATE_BENCH_DIR, TMPDIR or /tmp):
//   Crc             UPDATE_CheckCrc
//   Digest          UPDATE_CheckDigSig (read-only, area zeroed in memory)
//   CrcThenDigest   the whole verification as the install procedure runs it
//   OpensslDgst     `openssl dgst -sha256 FILE > /dev/null`
//   Cat             `cat FILE > /dev/null`
// All on the same file in the same run, wall-clock time, file in the page cache.
#include "bench_package.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/verify.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct BenchFile {
    std::string strPath;
    uint64_t ullBytes = 0;
    unsigned int ulCrc = 0;
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    bool bOk = false;

    BenchFile()
    {
        const char *pszMib = getenv("UPDATE_BENCH_MIB");
        ullBytes = (pszMib != nullptr ? strtoull(pszMib, nullptr, 10) : 256) << 20;
        const char *pszDir = getenv("UPDATE_BENCH_DIR");
        if (pszDir == nullptr || *pszDir == '\0') {
            pszDir = getenv("TMPDIR");
        }
        strPath = std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp") + "/update_bench_" +
                  std::to_string(getpid()) + ".bin";
        if (!BENCH_MakePackage(strPath, ullBytes)) {
            fprintf(stderr, "cannot write %s\n", strPath.c_str());
            return;
        }
        UniqueFd fd(open(strPath.c_str(), O_RDONLY));
        bOk = UPDATE_CountCrc(fd.get(), &ulCrc) == 0 && UPDATE_CountPackageDigest(fd.get(), aucDigest) == 0;
    }
    ~BenchFile() { unlink(strPath.c_str()); }
};

BenchFile &File()
{
    static BenchFile s_stFile;
    return s_stFile;
}

void Finish(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().ullBytes));
}

void BM_Crc(benchmark::State &state)
{
    for (auto _ : state) {
        if (UPDATE_CheckCrc(File().ulCrc, File().strPath.c_str()) != 0) {
            state.SkipWithError("CRC mismatch");
        }
    }
    Finish(state);
}

void BM_Digest(benchmark::State &state)
{
    for (auto _ : state) {
        if (UPDATE_CheckDigSig(File().strPath.c_str(), File().aucDigest) != 0) {
            state.SkipWithError("digest mismatch");
        }
    }
    Finish(state);
}

void BM_CrcThenDigest(benchmark::State &state)
{
    for (auto _ : state) {
        if (UPDATE_CheckCrc(File().ulCrc, File().strPath.c_str()) != 0 ||
            UPDATE_CheckDigSig(File().strPath.c_str(), File().aucDigest) != 0) {
            state.SkipWithError("verification failed");
        }
    }
    Finish(state);
}

void RunCommand(benchmark::State &state, const std::string &strCmd)
{
    for (auto _ : state) {
        if (system(strCmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + strCmd).c_str());
        }
    }
    Finish(state);
}

void BM_OpensslDgst(benchmark::State &state)
{
    RunCommand(state, "openssl dgst -sha256 '" + File().strPath + "' > /dev/null");
}

void BM_Cat(benchmark::State &state)
{
    RunCommand(state, "cat '" + File().strPath + "' > /dev/null");
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Crc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CrcThenDigest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!File().bOk) {
        return 1;
    }
    fprintf(stderr, "package %s, %llu bytes\n", File().strPath.c_str(),
            static_cast<unsigned long long>(File().ullBytes));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
