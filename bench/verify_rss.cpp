// Peak resident size of the whole verification (CRC, then digest) of one package.
//   package_verify_rss make FILE MIB   writes a synthetic package of MIB MiB
//   package_verify_rss check FILE      counts CRC and digest, prints the peak RSS
#include "bench_package.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/verify.h"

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
    if (argc != 3 || strcmp(argv[1], "check") != 0) {
        fprintf(stderr, "usage: %s make FILE MIB | check FILE\n", argv[0]);
        return 2;
    }
    struct rusage stBefore;
    getrusage(RUSAGE_SELF, &stBefore);
    UniqueFd fd(open(argv[2], O_RDONLY));
    unsigned int ulCrc = 0;
    if (!fd.valid() || UPDATE_CountCrc(fd.get(), &ulCrc) != 0) {
        return 1;
    }
    fd.reset();
    // The check proper: the package opened anew, read-only, against its own digest.
    unsigned char aucDigest[UPDATE_DIGEST_SIZE];
    fd.reset(open(argv[2], O_RDONLY));
    if (!fd.valid() || UPDATE_CountPackageDigest(fd.get(), aucDigest) != 0) {
        return 1;
    }
    fd.reset();
    if (UPDATE_CheckCrc(ulCrc, argv[2]) != 0 || UPDATE_CheckDigSig(argv[2], aucDigest) != 0) {
        return 1;
    }
    struct rusage stAfter;
    getrusage(RUSAGE_SELF, &stAfter);
    printf("crc %u; peak RSS before %ld KiB, after %ld KiB\n", ulCrc, stBefore.ru_maxrss, stAfter.ru_maxrss);
    return 0;
}
