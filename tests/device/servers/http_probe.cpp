// SPDX-License-Identifier: Apache-2.0
// HTTP client for the self-tests of the device's servers. It uses libcurl the
// way the updater does (low-speed abort, bounded redirects, resume from the
// bytes received after a stall) and prints one line per transfer:
//   transfer N: result=R code=C length=L size=S resume_from=F seconds=T
// followed by "total=BYTES seconds=T" for the whole run. Exit status 0 when the
// last transfer's libcurl result was 0, 1 otherwise, 2 for a usage error.
#include "base/raii.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <string>
#include <string_view>

namespace {

void Usage()
{
    fprintf(stderr,
            "usage: http_probe --url URL [--out FILE] [--speed-time SECS] [--max-redirs N]\n"
            "                  [--resume] [--range RANGE] [--head-out FILE]\n"
            "  --resume      after a stalled transfer (result 28) that received bytes,\n"
            "                ask for the rest from that offset, as the updater does\n"
            "  --range RANGE send \"Range: bytes=RANGE\" on the first transfer\n"
            "  --head-out    append the response headers to FILE\n");
}

// The monotonic clock keeps the printed durations right when the wall clock is set during a
// transfer.
double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// libcurl passes ulSize as 1, so the item count from fwrite is also the byte count libcurl expects
// back. A short count, as on a full disk, makes the transfer end with a write error. The flush
// after each chunk lets another process see the received bytes in the file while the transfer is
// still running or stalled.
size_t WriteData(char *p, size_t ulSize, size_t ulCount, void *pUser)
{
    FILE *pst = static_cast<FILE *>(pUser);
    size_t ulDone = fwrite(p, ulSize, ulCount, pst);
    fflush(pst);
    return ulDone;
}

// Claims the whole chunk as consumed, since a smaller number would abort the transfer. Without
// this callback libcurl would write the body to stdout, among the result lines.
size_t DiscardData(char *, size_t ulSize, size_t ulCount, void *) { return ulSize * ulCount; }

size_t WriteHeader(char *p, size_t ulSize, size_t ulCount, void *pUser)
{
    FILE *pst = static_cast<FILE *>(pUser);
    return fwrite(p, ulSize, ulCount, pst);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *pszUrl = nullptr;
    const char *pszOut = nullptr;
    const char *pszRange = nullptr;
    const char *pszHeadOut = nullptr;
    long lSpeedTime = 30;
    long lMaxRedirs = 3;
    bool bResume = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg(argv[i]);
        // Null when the option is the last word. --resume is tested first because it takes no
        // value; for the others a missing value is a usage error.
        const char *pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--resume") {
            bResume = true;
            continue;
        }
        if (pszValue == nullptr) {
            Usage();
            return 2;
        }
        if (arg == "--url") {
            pszUrl = pszValue;
        } else if (arg == "--out") {
            pszOut = pszValue;
        } else if (arg == "--range") {
            pszRange = pszValue;
        } else if (arg == "--head-out") {
            pszHeadOut = pszValue;
        } else if (arg == "--speed-time") {
            lSpeedTime = atol(pszValue);
        } else if (arg == "--max-redirs") {
            lMaxRedirs = atol(pszValue);
        } else {
            Usage();
            return 2;
        }
        // Steps over the value just used; the loop's own increment then steps over the option.
        i++;
    }
    if (pszUrl == nullptr) {
        Usage();
        return 2;
    }
    UniqueFile out;
    if (pszOut != nullptr) {
        // Truncated once here and kept open for the whole run, so the bytes of a resumed transfer
        // land right after those of the stalled one.
        out.reset(fopen(pszOut, "w+b"));
        if (!out) {
            fprintf(stderr, "http_probe: cannot create %s\n", pszOut);
            return 2;
        }
    }
    UniqueFile headOut;
    if (pszHeadOut != nullptr) {
        headOut.reset(fopen(pszHeadOut, "ab"));
        if (!headOut) {
            fprintf(stderr, "http_probe: cannot create %s\n", pszHeadOut);
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *pCurl = curl_easy_init();
    if (pCurl == nullptr) {
        fprintf(stderr, "http_probe: no curl handle\n");
        return 2;
    }
    curl_easy_setopt(pCurl, CURLOPT_URL, pszUrl);
    if (out) {
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, WriteData);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, out.get());
    } else {
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, DiscardData);
    }
    if (headOut) {
        curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, WriteHeader);
        curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, headOut.get());
    }
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    // Less than 1 byte per second over lSpeedTime seconds ends the transfer with result 28, the
    // one result that the resume test below accepts.
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, lSpeedTime);
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect more than this ends the transfer with a libcurl error; 0 refuses the first one.
    curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, lMaxRedirs);
    if (pszRange != nullptr) {
        curl_easy_setopt(pCurl, CURLOPT_RANGE, pszRange);
    }
    double dStart = Now();
    // Bytes received by the finished transfers, which is also the offset the next one resumes
    // from.
    long lTotal = 0;
    CURLcode res = CURLE_OK;
    for (int iTransfer = 1;; iTransfer++) {
        double dBegin = Now();
        res = curl_easy_perform(pCurl);
        long lCode = 0;
        // libcurl also reports -1 when the server sent no length.
        curl_off_t llLength = -1;
        curl_off_t llSize = 0;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
        curl_easy_getinfo(pCurl, CURLINFO_SIZE_DOWNLOAD_T, &llSize);
        printf("transfer %d: result=%d code=%ld length=%lld size=%lld resume_from=%ld seconds=%.2f\n", iTransfer,
               static_cast<int>(res), lCode, static_cast<long long>(llLength), static_cast<long long>(llSize), lTotal,
               Now() - dBegin);
        fflush(stdout);
        // Added only after the line is printed, so resume_from shows where this transfer began. If
        // 400 of 1000 bytes arrive before a stall, the second line has resume_from=400 and
        // length=600, and the total becomes 1000.
        lTotal += static_cast<long>(llSize);
        // Requiring new bytes ends the loop when a server stalls without sending any. Equal length
        // and size mean the body was complete before the stall, so nothing is left to ask for.
        bool bAgain = bResume && res == CURLE_OPERATION_TIMEDOUT && llSize > 0 && llLength != llSize;
        if (!bAgain) {
            break;
        }
        // The handle keeps its options between transfers, so the range of the first one has to be
        // cleared before the offset is set.
        curl_easy_setopt(pCurl, CURLOPT_RANGE, nullptr);
        curl_easy_setopt(pCurl, CURLOPT_RESUME_FROM, lTotal);
    }
    printf("total=%ld seconds=%.2f\n", lTotal, Now() - dStart);
    curl_easy_cleanup(pCurl);
    curl_global_cleanup();
    // An HTTP error status such as 404 still counts as CURLE_OK here, because CURLOPT_FAILONERROR
    // is not set; callers have to read code= for it.
    return res == CURLE_OK ? 0 : 1;
}
