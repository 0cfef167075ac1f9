// SPDX-License-Identifier: Apache-2.0
// TFTP client for the self-tests of the device's TFTP server: asks for a file
// with the blksize option and reports what the server granted, without relying
// on the timing of a whole transfer.
//   usage: tftp_probe HOST PORT REMOTE_FILE BLKSIZE
// prints "oack blksize=N data1=M" (M: payload bytes of the first DATA packet),
// or "no-oack data1=M" when the server ignored the option; then aborts the
// transfer with an ERROR packet. Exit status 0 when a first DATA packet came.
#include "base/raii.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// TFTP opcodes are two bytes, high byte first. These values fit the low byte, so the packet
// builders push a zero byte before them.
constexpr unsigned char kOpRrq = 1;
constexpr unsigned char kOpData = 3;
constexpr unsigned char kOpAck = 4;
constexpr unsigned char kOpError = 5;
constexpr unsigned char kOpOack = 6;

bool SendTo(int fd, const std::string &strPacket, const struct sockaddr_in &peer)
{
    return sendto(fd, strPacket.data(), strPacket.size(), 0, reinterpret_cast<const struct sockaddr *>(&peer),
                  sizeof(peer)) == static_cast<ssize_t>(strPacket.size());
}

// Builds the four-byte ACK with the block number high byte first: block 258 gives 00 04 01 02.
std::string Ack(unsigned uBlock)
{
    std::string str;
    str.push_back('\0');
    str.push_back(static_cast<char>(kOpAck));
    str.push_back(static_cast<char>((uBlock >> 8) & 0xff));
    str.push_back(static_cast<char>(uBlock & 0xff));
    return str;
}

// Value of option pszName in an OACK body, or "" when absent.
std::string OackValue(const unsigned char *p, size_t ul, const char *pszName)
{
    // Built with an explicit length so that the NUL bytes between names and values stay in the
    // string. For "blksize", NUL, "1428", NUL the name ends at 7 and the value at 12, so four
    // characters from 8 are returned and the next pair would start at 13.
    std::string strBody(reinterpret_cast<const char *>(p), ul);
    size_t ulPos = 0;
    while (ulPos < strBody.size()) {
        size_t ulNameEnd = strBody.find('\0', ulPos);
        // A name or value without its closing NUL ends the search, so a cut-off pair counts as
        // absent.
        if (ulNameEnd == std::string::npos) {
            break;
        }
        size_t ulValueEnd = strBody.find('\0', ulNameEnd + 1);
        if (ulValueEnd == std::string::npos) {
            break;
        }
        // TFTP option names are case-insensitive, so a server may answer "BLKSIZE".
        if (strcasecmp(strBody.substr(ulPos, ulNameEnd - ulPos).c_str(), pszName) == 0) {
            return strBody.substr(ulNameEnd + 1, ulValueEnd - ulNameEnd - 1);
        }
        ulPos = ulValueEnd + 1;
    }
    return std::string();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: tftp_probe HOST PORT REMOTE_FILE BLKSIZE\n");
        return 2;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
    // Accepts only a dotted IPv4 address; host names are not resolved.
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) {
        fprintf(stderr, "tftp_probe: bad address %s\n", argv[1]);
        return 2;
    }
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        perror("tftp_probe: socket");
        return 2;
    }
    struct timeval tv;
    tv.tv_sec = 5;
    tv.tv_usec = 0;
    // UDP gives no sign of a lost packet, so each receive gives up after 5 seconds and ends in the
    // "no answer" message.
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Read request: opcode, file name, mode, then the option's name and value, each text closed by
    // a NUL. The block size goes out exactly as typed, so a test can also ask for values outside
    // the valid range.
    std::string strRrq;
    strRrq.push_back('\0');
    strRrq.push_back(static_cast<char>(kOpRrq));
    strRrq += argv[3];
    strRrq.push_back('\0');
    strRrq += "octet";
    strRrq.push_back('\0');
    strRrq += "blksize";
    strRrq.push_back('\0');
    strRrq += argv[4];
    strRrq.push_back('\0');
    if (!SendTo(fd.get(), strRrq, server)) {
        perror("tftp_probe: sendto");
        return 1;
    }
    // Larger than any UDP payload, so recvfrom never cuts a packet and the reported size is the
    // real one.
    static unsigned char buf[65536 + 4];
    std::string strGranted;
    // Two packets are enough: an OACK and then DATA, or DATA at once from a server that ignores
    // the option.
    for (int iPacket = 0; iPacket < 2; iPacket++) {
        // A TFTP server answers from a port of its own choosing, so replies go to the sender of
        // the packet and not to the port the request was sent to.
        struct sockaddr_in peer;
        socklen_t len = sizeof(peer);
        ssize_t n = recvfrom(fd.get(), buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr *>(&peer), &len);
        if (n < 4) {
            fprintf(stderr, "tftp_probe: no answer (%s)\n", n < 0 ? strerror(errno) : "short packet");
            return 1;
        }
        unsigned uOp = static_cast<unsigned>(buf[0]) << 8 | buf[1];
        if (uOp == kOpError) {
            // The precision limits the text to the received bytes, since the message may lack its
            // closing NUL.
            printf("error code=%u msg=%.*s\n", static_cast<unsigned>(buf[2]) << 8 | buf[3],
                   static_cast<int>(n - 4), reinterpret_cast<char *>(buf + 4));
            return 1;
        }
        if (uOp == kOpOack && iPacket == 0) {
            strGranted = OackValue(buf + 2, static_cast<size_t>(n - 2), "blksize");
            // Acknowledging block 0 accepts the granted options; the server waits for it before
            // sending DATA block 1.
            SendTo(fd.get(), Ack(0), peer);
            continue;
        }
        if (uOp != kOpData) {
            fprintf(stderr, "tftp_probe: unexpected opcode %u\n", uOp);
            return 1;
        }
        // Also empty after an OACK that has no blksize pair, which is then printed as no-oack.
        if (strGranted.empty()) {
            // The opcode and block number take four bytes, so a packet of 516 bytes is reported as
            // data1=512.
            printf("no-oack data1=%d\n", static_cast<int>(n - 4));
        } else {
            printf("oack blksize=%s data1=%d\n", strGranted.c_str(), static_cast<int>(n - 4));
        }
        // ERROR with code 0 and a text. It tells the server to drop the transfer instead of
        // resending block 1 while it waits for an ACK.
        std::string strErr;
        strErr.push_back('\0');
        strErr.push_back(static_cast<char>(kOpError));
        strErr.push_back('\0');
        strErr.push_back('\0');
        strErr += "probe done";
        strErr.push_back('\0');
        SendTo(fd.get(), strErr, peer);
        return 0;
    }
    fprintf(stderr, "tftp_probe: no DATA after the OACK\n");
    return 1;
}
