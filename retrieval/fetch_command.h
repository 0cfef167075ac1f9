// SPDX-License-Identifier: Apache-2.0
// The one builder of the command lines of the busybox TFTP and FTP clients, for the
// package fetch and for the single-image update.
#ifndef RETRIEVAL_FETCH_COMMAND_H
#define RETRIEVAL_FETCH_COMMAND_H

#include <cstdint>
#include <string>
#include <string_view>

// TFTP block size asked of the server.
constexpr int UPDATE_TFTP_BLOCK_SIZE = 8192;

// What a fetch brings from where.
struct FETCH_S {
    uint16_t usTransType;       // a type UPDATE_TransByClient: its client (base/transfer_type.h)
    std::string_view svRemoteAddr;
    std::string_view svUserName;     // FTP only
    std::string_view svRemoteFile;
    std::string_view svLocalFile;    // one of the updater's own fixed paths, written as it is
};

// The client's command line for the fetch:
//   tftp -g -r REMOTE -l LOCAL -b 8192 -- ADDR
//   ftpget -u USER -p PASSWORD -- ADDR LOCAL REMOTE
// Every value from the request is quoted as one word and "--" ends the options, so an
// address or a remote path starting with "-" is taken as the operand it is and never as
// an option. svPassword goes on the line as it is given: quoted by the caller, or the
// mask of a log line.
std::string UPDATE_FetchCommand(const FETCH_S &stFetch, std::string_view svPassword);

#endif
