// SPDX-License-Identifier: Apache-2.0
// Throughput of the package checks on one package file (256 MiB unless
// UPDATE_BENCH_MIB says otherwise; placed in UPDATE_BENCH_DIR, TMPDIR or /tmp):
//   Cat                 `cat FILE > /dev/null`
//   OpensslDgst         `openssl dgst -sha256 FILE > /dev/null`
//   Crc                 UPDATE_CheckCrc (the read pass, CRC only)
//   DigestOneBuffer     the digest as the updater counted it before the read pass: one
//                       256 KiB buffer, each block read, then hashed, on one thread
//   CrcThenDigestTwoReads  the verification before the read pass: the CRC, then the
//                       digest over a second read (one thread)
//   PassDigest/T        the read pass, digest only, T hashing threads
//   Verify/T            UPDATE_VerifyPackage (CRC and digest in one read pass), T
//                       threads; the last row has T = UPDATE_PassThreads()
// All on the same file in the same run, wall-clock time, file in the page cache. Pin
// the process with taskset to count the cores it may use.
#include "bench_package.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/package_pass.h"
#include "package/verify.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        unsigned char aucOld[UPDATE_DIGEST_SIZE];
        bOk = bOk && BENCH_DigestOneBuffer(strPath.c_str(), aucOld) == 0 && memcmp(aucOld, aucDigest, sizeof(aucOld)) == 0;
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

void BM_DigestOneBuffer(benchmark::State &state)
{
    for (auto _ : state) {
        unsigned char aucDigest[UPDATE_DIGEST_SIZE];
        if (BENCH_DigestOneBuffer(File().strPath.c_str(), aucDigest) != 0 ||
            memcmp(aucDigest, File().aucDigest, sizeof(aucDigest)) != 0) {
            state.SkipWithError("digest mismatch");
        }
    }
    Finish(state);
}

void BM_CrcThenDigestTwoReads(benchmark::State &state)
{
    for (auto _ : state) {
        unsigned char aucDigest[UPDATE_DIGEST_SIZE];
        if (UPDATE_CheckCrc(File().ulCrc, File().strPath.c_str()) != 0 ||
            BENCH_DigestOneBuffer(File().strPath.c_str(), aucDigest) != 0 ||
            memcmp(aucDigest, File().aucDigest, sizeof(aucDigest)) != 0) {
            state.SkipWithError("verification failed");
        }
    }
    Finish(state);
}

void BM_PassDigest(benchmark::State &state)
{
    for (auto _ : state) {
        UniqueFd fd(open(File().strPath.c_str(), O_RDONLY));
        UPDATE_PASS_S stPass;
        stPass.bDigest = true;
        stPass.ulThreads = static_cast<unsigned int>(state.range(0));
        if (UPDATE_ReadPass(fd.get(), &stPass) != 0 ||
            memcmp(stPass.aucDigest, File().aucDigest, sizeof(stPass.aucDigest)) != 0) {
            state.SkipWithError("digest mismatch");
        }
    }
    Finish(state);
}

void BM_Verify(benchmark::State &state)
{
    for (auto _ : state) {
        UPDATE_VERIFY_S stVerify;
        stVerify.pszPkgPath = File().strPath.c_str();
        stVerify.ulCrc = File().ulCrc;
        stVerify.pucDigest = File().aucDigest;
        stVerify.pszKeyFile = File().strPath.c_str();  // any file that exists switches the signature on
        stVerify.pszP256KeyFile = "/nonexistent";
        stVerify.ulThreads = static_cast<unsigned int>(state.range(0));
        if (UPDATE_VerifyPackage(&stVerify) != 0) {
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

void Register()
{
    auto Row = [](benchmark::internal::Benchmark *pstBench) {
        pstBench->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    };
    Row(benchmark::RegisterBenchmark("Cat", BM_Cat));
    Row(benchmark::RegisterBenchmark("OpensslDgst", BM_OpensslDgst));
    Row(benchmark::RegisterBenchmark("Crc", BM_Crc));
    Row(benchmark::RegisterBenchmark("DigestOneBuffer", BM_DigestOneBuffer));
    Row(benchmark::RegisterBenchmark("CrcThenDigestTwoReads", BM_CrcThenDigestTwoReads));
    unsigned int ulAll = UPDATE_PassThreads();
    Row(benchmark::RegisterBenchmark("PassDigest", BM_PassDigest)->Arg(1));
    auto *pstVerify = benchmark::RegisterBenchmark("Verify", BM_Verify);
    for (unsigned int ulThreads : {1u, 2u, 4u}) {
        if (ulThreads < ulAll) {
            pstVerify->Arg(ulThreads);
        }
    }
    Row(pstVerify->Arg(ulAll));
}

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!File().bOk) {
        return 1;
    }
    fprintf(stderr, "package %s, %llu bytes; hashing threads for this process: %u\n", File().strPath.c_str(),
            static_cast<unsigned long long>(File().ullBytes), UPDATE_PassThreads());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
