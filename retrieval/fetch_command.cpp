// SPDX-License-Identifier: Apache-2.0
#include "retrieval/fetch_command.h"

#include "base/text_util.h"
#include "base/transfer_type.h"

namespace {

constexpr const char TFTP_CLIENT[] = "tftp";
constexpr const char FTP_CLIENT[] = "ftpget";

}  // namespace

std::string UPDATE_FetchCommand(const FETCH_S &stFetch, std::string_view svPassword)
{
    std::string strCmd;
    if (UPDATE_TransBrings(stFetch.usTransType, TRANS_RETRIEVAL_E::TFTP_CLIENT)) {
        strCmd = std::string(TFTP_CLIENT) + " -g -r " + FUNC_ShellQuote(stFetch.svRemoteFile) + " -l ";
        strCmd += stFetch.svLocalFile;
        strCmd += " -b " + std::to_string(UPDATE_TFTP_BLOCK_SIZE) + " -- " + FUNC_ShellQuote(stFetch.svRemoteAddr);
    } else {
        strCmd = std::string(FTP_CLIENT) + " -u " + FUNC_ShellQuote(stFetch.svUserName) + " -p ";
        strCmd += svPassword;
        strCmd += " -- " + FUNC_ShellQuote(stFetch.svRemoteAddr) + " ";
        strCmd += stFetch.svLocalFile;
        strCmd += " " + FUNC_ShellQuote(stFetch.svRemoteFile);
    }
    return strCmd;
}
