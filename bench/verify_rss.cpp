// SPDX-License-Identifier: Apache-2.0
// One package check in a process of its own, for its time and peak resident size:
//   package_verify_rss make FILE MIB     writes a synthetic package of MIB MiB
//   package_verify_rss pass FILE [T]     the CRC and the digest in one read pass, as the
//                                        verification counts them, with T hashing threads
//                                        (default: one per CPU of the affinity mask)
//   package_verify_rss onebuffer FILE    the CRC, then the digest over a second read as it
//                                        was counted before the read pass (one buffer,
//                                        one thread)
//   package_verify_rss digest FILE       that digest alone
// Both print the CRC, the digest and the peak resident size of the process.
#include "bench_package.h"
#include "package/crc.h"
#include "package/package_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "make") == 0) {
        return BENCH_MakePackage(argv[2], strtoull(argv[3], nullptr, 10) << 20) ? 0 : 1;
    }
    bool bPass = argc >= 3 && strcmp(argv[1], "pass") == 0;
    bool bDigestOnly = argc == 3 && strcmp(argv[1], "digest") == 0;
    if (!bPass && !bDigestOnly && (argc != 3 || strcmp(argv[1], "onebuffer") != 0)) {
        fprintf(stderr, "usage: %s make FILE MIB | pass FILE [THREADS] | onebuffer FILE | digest FILE\n", argv[0]);
        return 2;
    }
    UniqueFd fd(open(argv[2], O_RDONLY));
    if (!fd.valid()) {
        return 1;
    }
    unsigned int ulCrc = 0;
    unsigned char aucDigest[UPDATE_DIGEST_SIZE];
    unsigned int ulThreads = 1;
    if (bPass) {
        UPDATE_PASS_S stPass;
        stPass.bCrc = true;
        stPass.bDigest = true;
        stPass.ulThreads = argc > 3 ? static_cast<unsigned int>(strtoul(argv[3], nullptr, 10)) : 0;
        ulThreads = stPass.ulThreads != 0 ? stPass.ulThreads : UPDATE_PassThreads();
        if (UPDATE_ReadPass(fd.get(), &stPass) != 0) {
            return 1;
        }
        ulCrc = stPass.ulCrc;
        memcpy(aucDigest, stPass.aucDigest, sizeof(aucDigest));
    } else if ((!bDigestOnly && UPDATE_CountCrc(fd.get(), &ulCrc) != 0) ||
               BENCH_DigestOneBuffer(argv[2], aucDigest) != 0) {
        return 1;
    }
    struct rusage st;
    getrusage(RUSAGE_SELF, &st);
    printf("%s, %u thread(s): crc %u, digest ", argv[1], ulThreads, ulCrc);
    for (unsigned char c : aucDigest) {
        printf("%02x", c);
    }
    printf(", peak RSS %ld KiB\n", st.ru_maxrss);
    return 0;
}
