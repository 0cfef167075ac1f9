// SPDX-License-Identifier: Apache-2.0
// HTTP file server of the simulated device. It serves the files under a root
// directory with single byte ranges and injects the faults a scenario switches
// on: a stall after K body bytes, a chain of redirects, a 404 with a short body,
// responses without Content-Length, a throttled transfer rate.
//
// Settings come from command-line flags and, when --control names a file, from
// that file (key=value lines, '#' comments), re-read at every request; its keys
// override the flags. Rewriting the file resets the stall counter.
// Usage: see Usage() below and tests/device/servers/README.md.
#include "base/raii.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Each request works on its own copy, so a change of the control file never alters a response that
// is already under way.
struct Settings {
    // Counts the bytes of this response, not the position in the file. With 0 the stall comes
    // right after the head.
    long long llStallAfter = -1;  // body bytes before the stall; -1: no stall
    unsigned ulStallSecs = 0;     // length of the stall
    unsigned ulStallCount = 1;    // responses that stall; 0: every one
    bool bNoLength = false;       // leave out Content-Length, end the body by closing
    size_t ulNotFoundBody = 300;  // body length of a 404 answer
    long long llRate = 0;         // bytes per second; 0: unlimited
};

// main fills the strings and stBase before the first thread starts, and afterwards they are only
// read, without a lock. The two members below the mutex change at run time and need it.
struct Server {
    std::string strRoot;
    std::string strControl;
    std::string strLog;
    Settings stBase;
    pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;
    std::string strLastControl;  // stamp of the control file at the last request
    // Stalls claimed since the control file last changed; compared with ulStallCount in
    // TakeStall().
    unsigned ulStallsDone = 0;
};

Server g_server;

void Usage()
{
    fprintf(stderr,
            "usage: http_fault_server --root DIR [--listen ADDR:PORT] [--control FILE]\n"
            "         [--log FILE] [--pidfile FILE] [--stall-after K] [--stall-secs N]\n"
            "         [--stall-count M] [--no-length] [--notfound-body B] [--rate BPS]\n"
            "control file keys: stall_after stall_secs stall_count no_length notfound_body rate\n"
            "paths: /redirect/N/PATH answers 302 to /redirect/N-1/PATH, /redirect/1/PATH to /PATH\n");
}

// Accepts decimal digits with an optional leading minus and nothing else, so "+5", "5k" and "-"
// fail. *pllOut is written on success only.
bool ParseNumber(std::string_view sv, long long *pllOut)
{
    // At most 18 characters: the largest value, 18 nines, still fits a long long, so the loop
    // below cannot overflow.
    if (sv.empty() || sv.size() > 18) {
        return false;
    }
    bool bNeg = false;
    if (sv[0] == '-') {
        bNeg = true;
        sv.remove_prefix(1);
        if (sv.empty()) {
            return false;
        }
    }
    long long ll = 0;
    for (char c : sv) {
        if (c < '0' || c > '9') {
            return false;
        }
        ll = ll * 10 + (c - '0');
    }
    *pllOut = bNeg ? -ll : ll;
    return true;
}

// Returns a view into the caller's text, which must outlive it. Removing '\r' is what lets lines
// ending in CRLF parse like those ending in LF.
std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t' || sv.front() == '\r')) {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t' || sv.back() == '\r')) {
        sv.remove_suffix(1);
    }
    return sv;
}

// Applies one setting; false for an unknown key or a bad value.
bool ApplySetting(Settings *pst, std::string_view key, std::string_view value)
{
    long long ll = 0;
    // Handled before the number check because this key may stand alone: a bare "no_length" means
    // true, "no_length=0" switches it off again.
    if (key == "no_length") {
        if (value.empty()) {
            pst->bNoLength = true;
            return true;
        }
        if (!ParseNumber(value, &ll)) {
            return false;
        }
        pst->bNoLength = ll != 0;
        return true;
    }
    if (!ParseNumber(value, &ll)) {
        return false;
    }
    // The only numeric key that takes negative values, so that stall_after=-1 in the control file
    // can cancel a stall set by a flag.
    if (key == "stall_after") {
        pst->llStallAfter = ll;
    } else if (key == "stall_secs" && ll >= 0) {
        pst->ulStallSecs = static_cast<unsigned>(ll);
    } else if (key == "stall_count" && ll >= 0) {
        pst->ulStallCount = static_cast<unsigned>(ll);
    } else if (key == "notfound_body" && ll >= 0) {
        pst->ulNotFoundBody = static_cast<size_t>(ll);
    } else if (key == "rate" && ll >= 0) {
        pst->llRate = ll;
    } else {
        // A negative value for one of the keys above ends here too, since their conditions include
        // the sign check.
        return false;
    }
    return true;
}

// Reads a control file; *pstrStamp identifies this version of it (inode,
// modification time and content), so that any rewrite counts as a change.
std::string ReadControlFile(const std::string &strPath, std::string *pstrStamp)
{
    std::string str;
    pstrStamp->clear();
    UniqueFd fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sb;
    // A file that cannot be opened gives empty text and an empty stamp, so the request runs on the
    // flags alone.
    if (!fd.valid() || fstat(fd.get(), &sb) != 0) {
        return str;
    }
    *pstrStamp = std::to_string(sb.st_ino) + ":" + std::to_string(sb.st_mtim.tv_sec) + "." +
                 std::to_string(sb.st_mtim.tv_nsec) + ":";
    char buf[1024];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof(buf));
        // The size is tested before appending, so the text can exceed 16384 by at most one buffer.
        if (n <= 0 || str.size() > 16384) {
            break;
        }
        str.append(buf, static_cast<size_t>(n));
    }
    return str;
}

// The settings for one request: the flags, overridden by the control file.
Settings LoadSettings()
{
    Settings st = g_server.stBase;
    if (g_server.strControl.empty()) {
        return st;
    }
    std::string strStamp;
    std::string strText = ReadControlFile(g_server.strControl, &strStamp);
    // The content completes the stamp: a rewrite in place within the same timestamp tick keeps
    // inode and time but still shows when the text differs.
    strStamp += strText;
    // The lock covers only the shared stamp and counter; parsing works on local data. A file that
    // appears or vanishes changes the stamp as well and so resets the counter.
    pthread_mutex_lock(&g_server.mtx);
    if (strStamp != g_server.strLastControl) {
        g_server.strLastControl = strStamp;
        g_server.ulStallsDone = 0;
    }
    pthread_mutex_unlock(&g_server.mtx);
    std::string_view sv(strText);
    while (!sv.empty()) {
        size_t ulEnd = sv.find('\n');
        std::string_view line = sv.substr(0, ulEnd);
        // A last line without '\n' uses up all the rest, which ends the loop.
        sv.remove_prefix(ulEnd == std::string_view::npos ? sv.size() : ulEnd + 1);
        // A comment may follow a setting: "rate=1000 # slow" is cut to "rate=1000".
        size_t ulHash = line.find('#');
        if (ulHash != std::string_view::npos) {
            line = line.substr(0, ulHash);
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        // Without '=' the whole line is the key and the value is empty, which only no_length
        // accepts.
        size_t ulEq = line.find('=');
        std::string_view key = Trim(line.substr(0, ulEq));
        std::string_view value = ulEq == std::string_view::npos ? std::string_view() : Trim(line.substr(ulEq + 1));
        // A bad line is reported and skipped while the others still apply; a bad flag, in
        // contrast, ends the program. Of repeated keys the last one wins.
        if (!ApplySetting(&st, key, value)) {
            fprintf(stderr, "http_fault_server: ignoring control line '%.*s'\n", static_cast<int>(line.size()),
                    line.data());
        }
    }
    return st;
}

// Claims one stall from the budget of the current settings.
bool TakeStall(const Settings &st)
{
    bool bTake = false;
    pthread_mutex_lock(&g_server.mtx);
    // Test and increment share one lock, so two parallel requests cannot both take the last stall.
    // With a count of 1 the first caller gets it and the second finds 1 < 1 false.
    if (st.ulStallCount == 0 || g_server.ulStallsDone < st.ulStallCount) {
        g_server.ulStallsDone++;
        bTake = true;
    }
    pthread_mutex_unlock(&g_server.mtx);
    return bTake;
}

// Repeats send() until everything is handed over, as one call may take only a part. On false some
// of the data may already be out.
bool SendAll(int fd, const char *p, size_t ul)
{
    while (ul > 0) {
        // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
        // SIGPIPE.
        ssize_t n = send(fd, p, ul, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        ul -= static_cast<size_t>(n);
    }
    return true;
}

// The monotonic clock does not jump when the system time is set. Only differences between two
// results are meaningful.
double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SleepSeconds(double d)
{
    if (d <= 0) {
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(d);
    // The fraction becomes nanoseconds: 1.25 gives 1 s and 250000000 ns.
    ts.tv_nsec = static_cast<long>((d - static_cast<double>(ts.tv_sec)) * 1e9);
    // When a signal interrupts it, nanosleep stores the remaining time in ts, so the next round
    // sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits for the stall to pass; returns early (false) when the client hangs up.
bool Stall(int fd, unsigned ulSecs)
{
    double dEnd = Now() + ulSecs;
    for (;;) {
        double dLeft = dEnd - Now();
        if (dLeft <= 0) {
            return true;
        }
        // Sleeping in slices of at most 0.2 s lets the loop notice a client that hangs up during a
        // long stall.
        SleepSeconds(dLeft < 0.2 ? dLeft : 0.2);
        char c;
        // Looks without consuming or blocking. 0 means the client closed its side; -1 usually
        // means that it is just quiet, so the wait goes on.
        ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
            return false;
        }
    }
}

// Folds ASCII letters only, independent of the locale, which suits HTTP header names.
bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Returns -1 for anything but a hex digit; DecodePath() relies on the negative value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes; false for a bad escape or a NUL.
bool DecodePath(std::string_view sv, std::string *pstr)
{
    pstr->clear();
    for (size_t i = 0; i < sv.size(); i++) {
        char c = sv[i];
        if (c == '%') {
            // Two characters must follow the percent sign: "%4" at the end fails, while "%41"
            // gives 4 * 16 + 1 = 65, an 'A'.
            if (i + 2 >= sv.size()) {
                return false;
            }
            int hi = HexValue(sv[i + 1]);
            int lo = HexValue(sv[i + 2]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') {
            // open() takes the path as a C string, so a NUL would cut it short and a different
            // file would be meant.
            return false;
        }
        pstr->push_back(c);
    }
    return true;
}

// A path is served only when no segment is "..".
bool PathIsSafe(std::string_view sv)
{
    // Expects the decoded path, because "%2e%2e" turns into ".." only in DecodePath(). The leading
    // slash also lets the path be appended directly to the root.
    if (sv.empty() || sv[0] != '/') {
        return false;
    }
    while (!sv.empty()) {
        // Each round drops one slash and takes the text up to the next: "/a/../b" yields "a", then
        // "..", and is refused. Names such as "..." or "a..b" pass.
        sv.remove_prefix(1);
        size_t ulEnd = sv.find('/');
        std::string_view seg = sv.substr(0, ulEnd);
        if (seg == "..") {
            return false;
        }
        sv.remove_prefix(ulEnd == std::string_view::npos ? sv.size() : ulEnd);
    }
    return true;
}

// Serve() answers None with the full file, Satisfiable with 206 and Unsatisfiable with 416.
// ParseRange() sets the two positions for Satisfiable only.
enum class RangeKind { None, Satisfiable, Unsatisfiable };

// Parses a single "bytes=" range against a body of llSize bytes, answering as
// nginx does: a malformed or backwards range is unsatisfiable (416); several
// ranges are not served as such (full body, 200), nor is another unit.
RangeKind ParseRange(std::string_view sv, long long llSize, long long *pllFirst, long long *pllLast)
{
    sv = Trim(sv);
    if (sv.substr(0, 6) != "bytes=") {
        return RangeKind::None;
    }
    sv.remove_prefix(6);
    sv = Trim(sv);
    if (sv.find(',') != std::string_view::npos) {
        return RangeKind::None;
    }
    size_t ulDash = sv.find('-');
    if (ulDash == std::string_view::npos) {
        return RangeKind::Unsatisfiable;
    }
    std::string_view first = Trim(sv.substr(0, ulDash));
    std::string_view last = Trim(sv.substr(ulDash + 1));
    long long llA = 0;
    long long llB = 0;
    // ParseNumber() would accept a sign, so a second minus, as in "5--3", is ruled out here.
    bool bLastOk = !last.empty() && last[0] != '-' && ParseNumber(last, &llB);
    // No first position means the last llB bytes: of 1000 bytes, "-500" gives 500 to 999, and
    // "-5000" the whole file.
    if (first.empty()) {
        if (!bLastOk || llB == 0 || llSize == 0) {
            return RangeKind::Unsatisfiable;
        }
        *pllFirst = llB >= llSize ? 0 : llSize - llB;
        *pllLast = llSize - 1;
        return RangeKind::Satisfiable;
    }
    if (first[0] == '-' || !ParseNumber(first, &llA)) {
        return RangeKind::Unsatisfiable;
    }
    // An open end runs to the last byte: "500-" of 1000 bytes gives 500 to 999.
    if (last.empty()) {
        llB = llSize - 1;
    } else if (!bLastOk || llB < llA) {
        return RangeKind::Unsatisfiable;
    }
    // Also catches every range with a first position on an empty file, where even 0 is past the
    // end.
    if (llA >= llSize) {
        return RangeKind::Unsatisfiable;
    }
    // An end beyond the file is cut, not refused: "900-5000" of 1000 bytes gives 900 to 999.
    if (llB >= llSize) {
        llB = llSize - 1;
    }
    *pllFirst = llA;
    *pllLast = llB;
    return RangeKind::Satisfiable;
}

// bHasRange tells a Range header with an empty value from a missing one; the log and the choice of
// status depend on it.
struct Request {
    std::string strMethod;
    std::string strTarget;
    std::string strRange;
    bool bHasRange = false;
};

// Reads the request head (up to 16 KiB); false when none arrives.
bool ReadRequest(int fd, Request *pReq)
{
    std::string strHead;
    char buf[2048];
    // The head can arrive in several pieces, so it is collected until a blank line. Bare LF line
    // ends are accepted too.
    while (strHead.find("\r\n\r\n") == std::string::npos && strHead.find("\n\n") == std::string::npos) {
        if (strHead.size() > 16384) {
            return false;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Covers a client that closes early and the receive timeout set in ConnectionThread().
        if (n <= 0) {
            return false;
        }
        strHead.append(buf, static_cast<size_t>(n));
    }
    std::string_view sv(strHead);
    bool bFirst = true;
    while (!sv.empty()) {
        size_t ulEnd = sv.find('\n');
        std::string_view line = Trim(sv.substr(0, ulEnd));
        sv.remove_prefix(ulEnd == std::string_view::npos ? sv.size() : ulEnd + 1);
        if (line.empty()) {
            break;
        }
        if (bFirst) {
            bFirst = false;
            size_t ulSp1 = line.find(' ');
            if (ulSp1 == std::string_view::npos) {
                return false;
            }
            // The version may be missing; the target is then the rest of the line. In "GET /a
            // HTTP/1.1" the spaces at 3 and 6 give a target of 6 - 3 - 1 = 2 characters.
            size_t ulSp2 = line.find(' ', ulSp1 + 1);
            pReq->strMethod = std::string(line.substr(0, ulSp1));
            pReq->strTarget = std::string(line.substr(ulSp1 + 1, ulSp2 == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : ulSp2 - ulSp1 - 1));
            continue;
        }
        size_t ulColon = line.find(':');
        if (ulColon == std::string_view::npos) {
            continue;
        }
        // If the header is repeated, the last one counts.
        if (IEquals(Trim(line.substr(0, ulColon)), "range")) {
            pReq->strRange = std::string(Trim(line.substr(ulColon + 1)));
            pReq->bHasRange = true;
        }
    }
    // Still true when the head began with a blank line, so there was no request line.
    return !bFirst;
}

// Filled step by step while answering and logged at the end. llSent counts what the socket
// accepted, which the client need not have received.
struct Outcome {
    int iStatus = 0;
    long long llLength = -1;  // announced body length; -1 when not announced
    long long llSent = 0;     // body bytes handed to the socket
    bool bStalled = false;
};

void WriteLog(const Request &req, const Outcome &out)
{
    if (g_server.strLog.empty()) {
        return;
    }
    char line[1024];
    int n = snprintf(line, sizeof(line), "%s %s range=%s status=%d length=%lld sent=%lld stalled=%d\n",
                     req.strMethod.empty() ? "-" : req.strMethod.c_str(),
                     req.strTarget.empty() ? "-" : req.strTarget.c_str(),
                     req.bHasRange ? req.strRange.c_str() : "-", out.iStatus, out.llLength, out.llSent,
                     out.bStalled ? 1 : 0);
    if (n <= 0) {
        return;
    }
    // snprintf returns the length the full text would have had. A cut record gets '\n' as its last
    // character, so the log keeps one record per line.
    if (static_cast<size_t>(n) >= sizeof(line)) {
        n = sizeof(line) - 1;
        line[n - 1] = '\n';
    }
    // Opening with O_APPEND and writing the record in one call keeps lines of parallel connections
    // from overwriting each other.
    UniqueFd fd(open(g_server.strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.valid()) {
        ssize_t w = write(fd.get(), line, static_cast<size_t>(n));
        (void)w;
    }
}

// The text is also used in generated bodies. Codes without an entry, such as 503 through /status/,
// get "Error".
const char *Reason(int iStatus)
{
    switch (iStatus) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Error";
    }
}

// strExtra holds complete header lines, each with its CRLF. A negative llLength leaves out
// Content-Length, and the client then finds the end of the body by the connection closing.
bool SendHead(int fd, int iStatus, long long llLength, const char *pszContentType, const std::string &strExtra,
              Outcome *pOut)
{
    std::string str = "HTTP/1.1 " + std::to_string(iStatus) + " " + Reason(iStatus) + "\r\n";
    str += "Server: http_fault_server\r\n";
    str += std::string("Content-Type: ") + pszContentType + "\r\n";
    if (llLength >= 0) {
        str += "Content-Length: " + std::to_string(llLength) + "\r\n";
    }
    str += strExtra;
    str += "Connection: close\r\n\r\n";
    // Recorded before sending, so the log shows the intended answer even if the client is gone.
    pOut->iStatus = iStatus;
    pOut->llLength = llLength;
    return SendAll(fd, str.data(), str.size());
}

// An answer with a generated body (errors, redirects).
void SendGenerated(int fd, const Settings &st, bool bHead, int iStatus, size_t ulBody, const std::string &strExtra,
                   Outcome *pOut)
{
    std::string strBody = std::to_string(iStatus) + " " + Reason(iStatus) + "\n";
    // Fits the text to exactly ulBody bytes. "404 Not Found\n" has 14; for 300 it is followed by
    // 285 dots and a newline, for 0, as with redirects, nothing remains.
    if (strBody.size() > ulBody) {
        strBody.resize(ulBody);
    }
    while (strBody.size() < ulBody) {
        strBody.push_back(strBody.size() + 1 == ulBody ? '\n' : '.');
    }
    if (!SendHead(fd, iStatus, st.bNoLength ? -1 : static_cast<long long>(strBody.size()), "text/html", strExtra,
                  pOut)) {
        return;
    }
    // A HEAD request gets the same headers, with the length of the body it would have had, but no
    // body.
    if (!bHead && SendAll(fd, strBody.data(), strBody.size())) {
        pOut->llSent = static_cast<long long>(strBody.size());
    }
}

// Sends llCount bytes of the file from llOffset, honouring the rate and the stall.
void SendBody(int fd, int fileFd, long long llOffset, long long llCount, const Settings &st, bool bStall,
              Outcome *pOut)
{
    static constexpr size_t kChunk = 65536;
    char *pBuf = static_cast<char *>(malloc(kChunk));
    if (pBuf == nullptr) {
        return;
    }
    HeapBuffer<char> buf(pBuf);
    double dStart = Now();
    long long llSent = 0;
    while (llSent < llCount) {
        long long llWant = llCount - llSent;
        if (llWant > static_cast<long long>(kChunk)) {
            llWant = kChunk;
        }
        // At most one second's worth per piece: at 1000 bytes per second a full chunk would arrive
        // as a burst followed by a pause of 65 seconds.
        if (st.llRate > 0 && llWant > st.llRate) {
            llWant = st.llRate;
        }
        // Shortens the piece so that it ends exactly at the stall point, as the test below needs
        // equality. With stall_after 100000 the pieces are 65536 and 34464 bytes.
        if (bStall && !pOut->bStalled && llSent < st.llStallAfter && llSent + llWant > st.llStallAfter) {
            llWant = st.llStallAfter - llSent;
        }
        if (bStall && !pOut->bStalled && llSent == st.llStallAfter) {
            pOut->bStalled = true;
            if (!Stall(fd, st.ulStallSecs)) {
                break;
            }
            // Moves the start so that the stall does not count as sending time; otherwise the rate
            // limit would let a burst through to catch up. After 50000 bytes at 10000 per second
            // the start lies 5 seconds back.
            dStart = Now() - (st.llRate > 0 ? static_cast<double>(llSent) / static_cast<double>(st.llRate) : 0);
            continue;
        }
        ssize_t n = pread(fileFd, buf.get(), static_cast<size_t>(llWant), llOffset + llSent);
        // The file may have become shorter since its size was taken; the body then ends early.
        if (n <= 0) {
            break;
        }
        if (!SendAll(fd, buf.get(), static_cast<size_t>(n))) {
            break;
        }
        llSent += n;
        pOut->llSent = llSent;
        if (st.llRate > 0) {
            // Sleeps until the moment this total is due, counted from the start, so delays in
            // sending do not add up. 20000 bytes at 10000 per second are due after 2 seconds; when
            // late, the sleep is skipped.
            SleepSeconds(dStart + static_cast<double>(llSent) / static_cast<double>(st.llRate) - Now());
        }
    }
}

void Serve(int fd)
{
    Request req;
    Outcome out;
    // Without a usable request there is neither an answer nor a log line.
    if (!ReadRequest(fd, &req)) {
        return;
    }
    // Loaded after the head has arrived, so a control file written before the client sends its
    // request is sure to apply.
    Settings st = LoadSettings();
    bool bHead = req.strMethod == "HEAD";
    std::string strPath;
    std::string_view target(req.strTarget);
    size_t ulQuery = target.find('?');
    // The query is cut before decoding, so an escaped "%3F" stays part of the file name.
    if (ulQuery != std::string_view::npos) {
        target = target.substr(0, ulQuery);
    }
    if (req.strMethod != "GET" && !bHead) {
        SendGenerated(fd, st, false, 405, st.ulNotFoundBody, "", &out);
    } else if (!DecodePath(target, &strPath) || !PathIsSafe(strPath)) {
        SendGenerated(fd, st, bHead, 400, st.ulNotFoundBody, "", &out);
    } else if (strPath.compare(0, 10, "/redirect/") == 0) {
        std::string_view rest = std::string_view(strPath).substr(10);
        size_t ulSlash = rest.find('/');
        long long llHops = 0;
        // rest is "3/a" for "/redirect/3/a". A missing slash, a count that is no number, or one
        // below 1 gives 404.
        if (ulSlash == std::string_view::npos || !ParseNumber(rest.substr(0, ulSlash), &llHops) || llHops < 1) {
            SendGenerated(fd, st, bHead, 404, st.ulNotFoundBody, "", &out);
        } else {
            // The slash stays with the rest: 3 hops lead to "/redirect/2/a", the last one to "/a".
            std::string strNext = llHops == 1 ? std::string(rest.substr(ulSlash))
                                              : "/redirect/" + std::to_string(llHops - 1) +
                                                    std::string(rest.substr(ulSlash));
            SendGenerated(fd, st, bHead, 302, 0, "Location: " + strNext + "\r\n", &out);
        }
    } else if (strPath.compare(0, 8, "/status/") == 0) {
        // /status/N/PATH: an error answer N (400..599) with a notfound_body-byte page.
        std::string_view rest = std::string_view(strPath).substr(8);
        long long llCode = 0;
        // "/status/503/x" answers 503; anything that is no number from 400 to 599 falls back to
        // 404.
        if (!ParseNumber(rest.substr(0, rest.find('/')), &llCode) || llCode < 400 || llCode > 599) {
            llCode = 404;
        }
        SendGenerated(fd, st, bHead, static_cast<int>(llCode), st.ulNotFoundBody, "", &out);
    } else {
        // strPath starts with a slash, which is why main() strips those at the end of the root.
        std::string strFile = g_server.strRoot + strPath;
        UniqueFd fileFd(open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat sb;
        // Asking the open descriptor ties the size to the file being sent, even if its name is
        // replaced meanwhile. Directories give 404.
        if (!fileFd.valid() || fstat(fileFd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
            SendGenerated(fd, st, bHead, 404, st.ulNotFoundBody, "", &out);
        } else {
            long long llSize = sb.st_size;
            long long llFirst = 0;
            // Positions are inclusive. For an empty file the last one is -1, which makes the count
            // below 0.
            long long llLast = llSize - 1;
            RangeKind kind = req.bHasRange ? ParseRange(req.strRange, llSize, &llFirst, &llLast) : RangeKind::None;
            if (kind == RangeKind::Unsatisfiable) {
                SendGenerated(fd, st, bHead, 416, st.ulNotFoundBody,
                              "Content-Range: bytes */" + std::to_string(llSize) + "\r\n", &out);
            } else {
                int iStatus = 200;
                std::string strExtra = "Accept-Ranges: bytes\r\n";
                if (kind == RangeKind::Satisfiable) {
                    iStatus = 206;
                    strExtra += "Content-Range: bytes " + std::to_string(llFirst) + "-" + std::to_string(llLast) +
                                "/" + std::to_string(llSize) + "\r\n";
                }
                long long llCount = llLast - llFirst + 1;
                // TakeStall() must come last because it uses up the budget: only a response that
                // sends bytes beyond the stall point may claim one. A 500-byte range with
                // stall_after 500 does not.
                bool bStall = !bHead && st.llStallAfter >= 0 && llCount > st.llStallAfter && TakeStall(st);
                if (SendHead(fd, iStatus, st.bNoLength ? -1 : llCount, "application/octet-stream", strExtra, &out) &&
                    !bHead) {
                    SendBody(fd, fileFd.get(), llFirst, llCount, st, bStall, &out);
                }
            }
        }
    }
    // Written before ConnectionThread() ends the stream, so a client that reads up to the end of
    // the connection finds its line already in the log.
    WriteLog(req, out);
}

void *ConnectionThread(void *pArg)
{
    // The descriptor itself travels in the pointer argument, so nothing has to be allocated; from
    // here on this thread is responsible for it.
    UniqueFd fd(static_cast<int>(reinterpret_cast<intptr_t>(pArg)));
    struct timeval tv;
    // Without a receive timeout a client that connects and stays silent would hold its thread
    // forever.
    tv.tv_sec = 10;
    tv.tv_usec = 0;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    Serve(fd.get());
    // Sends the end of the stream, which marks the end of a body without Content-Length.
    shutdown(fd.get(), SHUT_WR);
    return nullptr;
}

// Takes a numeric IPv4 address and a port from 1 to 65535; host names are not resolved, and
// ":8080" fails for lack of an address. *pAddr is complete only when true is returned.
bool ParseListen(const char *psz, struct sockaddr_in *pAddr)
{
    std::string_view sv(psz);
    size_t ulColon = sv.rfind(':');
    if (ulColon == std::string_view::npos) {
        return false;
    }
    std::string strHost(sv.substr(0, ulColon));
    long long llPort = 0;
    if (!ParseNumber(sv.substr(ulColon + 1), &llPort) || llPort < 1 || llPort > 65535) {
        return false;
    }
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(static_cast<uint16_t>(llPort));
    return inet_pton(AF_INET, strHost.c_str(), &pAddr->sin_addr) == 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *pszListen = "127.0.0.1:8080";
    const char *pszPidFile = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string_view arg(argv[i]);
        // A flag that needs a value but stands last finds none here and ends in the usage message.
        const char *pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        bool bTakesValue = true;
        if (arg == "--listen" && pszValue) {
            pszListen = pszValue;
        } else if (arg == "--root" && pszValue) {
            g_server.strRoot = pszValue;
        } else if (arg == "--control" && pszValue) {
            g_server.strControl = pszValue;
        } else if (arg == "--log" && pszValue) {
            g_server.strLog = pszValue;
        } else if (arg == "--pidfile" && pszValue) {
            pszPidFile = pszValue;
        } else if (arg == "--no-length") {
            // Must be tested before the general branch, which would swallow the next argument as
            // its value.
            g_server.stBase.bNoLength = true;
            bTakesValue = false;
        } else if (arg.substr(0, 2) == "--" && pszValue) {
            // The other flags share their names with the control file keys: "--stall-after"
            // becomes "stall_after" and passes the same checks.
            std::string strKey(arg.substr(2));
            for (char &c : strKey) {
                c = c == '-' ? '_' : c;
            }
            if (!ApplySetting(&g_server.stBase, strKey, pszValue)) {
                Usage();
                return 2;
            }
        } else {
            Usage();
            return 2;
        }
        i += bTakesValue ? 1 : 0;
    }
    if (g_server.strRoot.empty()) {
        Usage();
        return 2;
    }
    // The size check keeps a root of "/" from becoming empty.
    while (g_server.strRoot.size() > 1 && g_server.strRoot.back() == '/') {
        g_server.strRoot.pop_back();
    }
    struct sockaddr_in addr;
    if (!ParseListen(pszListen, &addr)) {
        fprintf(stderr, "http_fault_server: bad listen address %s\n", pszListen);
        return 2;
    }
    // Applies to the whole process, so no write to a closed connection can end the server.
    signal(SIGPIPE, SIG_IGN);
    UniqueFd listenFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int iOne = 1;
    // SO_REUSEADDR lets a restarted server bind while old connections on the port are still in
    // TIME_WAIT.
    if (!listenFd.valid() || setsockopt(listenFd.get(), SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne)) != 0 ||
        bind(listenFd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd.get(), 64) != 0) {
        fprintf(stderr, "http_fault_server: cannot listen on %s: %s\n", pszListen, strerror(errno));
        return 1;
    }
    // Comes after listen(), so whoever waits for this file to appear can connect at once.
    if (pszPidFile != nullptr) {
        UniqueFile pidFile(fopen(pszPidFile, "w"));
        if (!pidFile) {
            fprintf(stderr, "http_fault_server: cannot write %s: %s\n", pszPidFile, strerror(errno));
            return 1;
        }
        fprintf(pidFile.get(), "%d\n", static_cast<int>(getpid()));
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the connection threads; detached, they release their resources when they end.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (;;) {
        int fd = accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) {
                    // The waiting connection stays queued, so without a pause the loop would spin
                    // until another thread closes a descriptor.
                    SleepSeconds(0.1);
                }
                continue;
            }
            fprintf(stderr, "http_fault_server: accept: %s\n", strerror(errno));
            return 1;
        }
        pthread_t tid;
        if (pthread_create(&tid, &attr, ConnectionThread, reinterpret_cast<void *>(static_cast<intptr_t>(fd))) != 0) {
            // The thread that would have taken over the descriptor never started, so it is closed
            // here.
            close(fd);
        }
    }
}
