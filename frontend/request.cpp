// SPDX-License-Identifier: Apache-2.0
#include "frontend/request.h"

#include "flash/board_profile.h"
#include "flash/image_kind.h"
#include "frontend/info.h"
#include "retrieval/remote_file.h"
#include "base/handover_words.h"
#include "base/text_util.h"
#include "base/transfer_type.h"
#include "base/update_log.h"
#include "update_config.h"

#include <climits>
#include <string_view>

namespace {

// Argument-count limits keyed by the first argument (counts include the program name):
// a transfer option's are in its row (base/transfer_type.h), these are the others'.
struct ARG_COUNT_S {
    // Compared with argv[1] only, so a source option further along the command line is not counted
    // against these limits.
    std::string_view svFirst;
    // Both limits are inclusive: a minimum of 4 admits "update -tftp ADDRESS all".
    int lMin;
    int lMax;
};

constexpr ARG_COUNT_S g_astArgCounts[] = {
    {"-web", 3, INT_MAX},
    {"-fix", 3, 3},
};

// What an option does, apart from how it is spelled: several spellings in g_astOptions can share
// one action, and ApplyOption needs just one case for it.
enum class OPT_ACTION_E {
    TFTP,
    FTP,
    LOCAL,
    VANTOR,
    PATH,
    USER,
    PASSWORD,
    REBOOT,
    WAIT,
    FORCE,
    CHECK,
    DEBUG,
    VERSION,
    INNER_VERSION,
    HELP,
    LOOP,
    IGNORE,
};

struct OPTION_S {
    std::string_view svName;
    OPT_ACTION_E enAction;
    bool bTakesValue;
    size_t ulMaxLen;  // the longest value that fits where it goes (options with a value)
};

// A server address, a user name, a password and a URL fit their fields; a directory
// fits when the package path DIR/Program.bin built from it does.
constexpr size_t ADDR_MAX = UPDATE_ADDR_SIZE - 1;
constexpr size_t USER_MAX = UPDATE_USER_SIZE - 1;
constexpr size_t PASSWORD_MAX = UPDATE_PASSWORD_SIZE - 1;
constexpr size_t URL_MAX = UPDATE_URL_SIZE - 1;
constexpr size_t DIR_MAX = UPDATE_PACKAGE_DIR_MAX;
static_assert(DIR_MAX < UPDATE_PATH_SIZE, "a directory that fits the package path fits LocalPath");

constexpr OPTION_S g_astOptions[] = {
    {UPDATE_TransOption(UPDATE_TRANS_TFTP), OPT_ACTION_E::TFTP, true, ADDR_MAX},
    {UPDATE_TransOption(UPDATE_TRANS_FTP), OPT_ACTION_E::FTP, true, ADDR_MAX},
    {UPDATE_WORD_LOCAL, OPT_ACTION_E::LOCAL, true, DIR_MAX},
    {UPDATE_TransOption(UPDATE_TRANS_CLOUD), OPT_ACTION_E::VANTOR, true, URL_MAX},
    {"-path", OPT_ACTION_E::PATH, true, DIR_MAX},
    {"-P", OPT_ACTION_E::PATH, true, DIR_MAX},
    {"-username", OPT_ACTION_E::USER, true, USER_MAX},
    {"-u", OPT_ACTION_E::USER, true, USER_MAX},
    {"-password", OPT_ACTION_E::PASSWORD, true, PASSWORD_MAX},
    {"-p", OPT_ACTION_E::PASSWORD, true, PASSWORD_MAX},
    {"-reboot", OPT_ACTION_E::REBOOT, false, 0},
    {UPDATE_WORD_REBOOT, OPT_ACTION_E::REBOOT, false, 0},
    {"-wait", OPT_ACTION_E::WAIT, false, 0},
    {UPDATE_WORD_WAIT, OPT_ACTION_E::WAIT, false, 0},
    {"-force", OPT_ACTION_E::FORCE, false, 0},
    {UPDATE_WORD_FORCE, OPT_ACTION_E::FORCE, false, 0},
    {"-check", OPT_ACTION_E::CHECK, false, 0},
    {UPDATE_WORD_CHECK, OPT_ACTION_E::CHECK, false, 0},
    {"-debug", OPT_ACTION_E::DEBUG, false, 0},
    {"-d", OPT_ACTION_E::DEBUG, false, 0},
    {"-version", OPT_ACTION_E::VERSION, false, 0},
    {"-ver", OPT_ACTION_E::VERSION, false, 0},
    {"-v", OPT_ACTION_E::VERSION, false, 0},
    {"-innerversion", OPT_ACTION_E::INNER_VERSION, false, 0},
    {"-i", OPT_ACTION_E::INNER_VERSION, false, 0},
    {"-help", OPT_ACTION_E::HELP, false, 0},
    {"-h", OPT_ACTION_E::HELP, false, 0},
    {UPDATE_WORD_LOOP, OPT_ACTION_E::LOOP, false, 0},
    {"0", OPT_ACTION_E::IGNORE, false, 0},
    {"1", OPT_ACTION_E::IGNORE, false, 0},
};

// The match is exact and respects case, which matters here: "-p" is the password and "-P" the
// path.
const OPTION_S *FindOption(std::string_view svArg)
{
    for (const OPTION_S &stOpt : g_astOptions) {
        if (stOpt.svName == svArg) {
            return &stOpt;
        }
    }
    return nullptr;
}

// The update-type bits an image-kind word asks for; 0 when svArg is no such word.
uint16_t TypeWordBits(std::string_view svArg)
{
    if (svArg == UPDATE_WORD_ALL) {
        return UPDATE_TYPE_ALL;
    }
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        // A kind can leave some of its word slots null.
        for (const char *pszWord : stKind.apszWords) {
            if (pszWord != nullptr && svArg == pszWord) {
                // The bit must lie in the low 16 bits; a higher one would be cut to 0 and read as
                // no type word.
                return static_cast<uint16_t>(stKind.ulBit);
            }
        }
    }
    return 0;
}

bool ArgCountFits(int argc, std::string_view svFirst)
{
    for (const TRANS_TYPE_S &stTrans : g_astTransTypes) {
        if (stTrans.pszOption != nullptr && svFirst == stTrans.pszOption) {
            return argc >= stTrans.lMinArgs && argc <= stTrans.lMaxArgs;
        }
    }
    for (const ARG_COUNT_S &stCount : g_astArgCounts) {
        if (stCount.svFirst == svFirst) {
            return argc >= stCount.lMin && argc <= stCount.lMax;
        }
    }
    return true;
}

void SetDefaults(UPDATE_REQUEST_S *pstReq)
{
    pstReq->UpdateType = 0;
    pstReq->InfoType = UPDATE_INFO_USAGE;
    pstReq->TransType = UPDATE_TRANS_TFTP;
    pstReq->ForceFlag = 0;
    pstReq->RebootFlag = 1;
    pstReq->DebugFlag = 0;
    pstReq->PathFlag = 0;
    pstReq->CheckFlag = 0;
    UPDATE_CopyText(pstReq->RemoteAddr, "");
    UPDATE_CopyText(pstReq->UserName, UPDATE_DEFAULT_FTP_USER);
    UPDATE_CopyText(pstReq->Password, UPDATE_DEFAULT_FTP_PASSWORD);
    UPDATE_CopyText(pstReq->LocalPath, "");
    UPDATE_CopyText(pstReq->CloudUrl, "");
    pstReq->pszTooLongOpt = nullptr;
    pstReq->ulTooLongLen = 0;
    pstReq->ulTooLongMax = 0;
}

// Notes the first value that does not fit where it goes (pszOpt null: the unrecognised
// arguments); UPDATE_CheckRequest refuses the request for it.
void NoteTooLong(UPDATE_REQUEST_S *pstReq, const char *pszOpt, size_t ulLen, size_t ulMax)
{
    if (pstReq->ulTooLongLen == 0) {
        pstReq->pszTooLongOpt = pszOpt;
        pstReq->ulTooLongLen = ulLen > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulLen);
        pstReq->ulTooLongMax = static_cast<uint32_t>(ulMax);
    }
}

// Applies one recognised option; svValue is its value when it takes one. *pbInfo is set
// by an information option, *pbLoop by "-loop".
void ApplyOption(OPT_ACTION_E enAction, std::string_view svValue, UPDATE_REQUEST_S *pstReq, bool *pbInfo,
                 bool *pbLoop)
{
    // Options take effect in command-line order, so a later one overrides an earlier one that sets
    // the same field.
    switch (enAction) {
    case OPT_ACTION_E::TFTP:
        pstReq->TransType = UPDATE_TRANS_TFTP;
        UPDATE_CopyText(pstReq->RemoteAddr, svValue);
        break;
    case OPT_ACTION_E::FTP:
        pstReq->TransType = UPDATE_TRANS_FTP;
        UPDATE_CopyText(pstReq->RemoteAddr, svValue);
        break;
    case OPT_ACTION_E::LOCAL:
        pstReq->TransType = UPDATE_TRANS_LOCAL;
        // This undoes a wait option given earlier: "-wait -local DIR" reboots, "-local DIR -wait"
        // does not.
        pstReq->RebootFlag = 1;
        pstReq->PathFlag = 1;
        UPDATE_CopyText(pstReq->LocalPath, svValue);
        break;
    case OPT_ACTION_E::VANTOR:
        pstReq->TransType = UPDATE_TRANS_CLOUD;
        UPDATE_CopyText(pstReq->CloudUrl, svValue);
        break;
    case OPT_ACTION_E::PATH:
        pstReq->PathFlag = 1;
        // The same field as for "-local", so the later of the two options decides the path.
        UPDATE_CopyText(pstReq->LocalPath, svValue);
        break;
    case OPT_ACTION_E::USER:
        UPDATE_CopyText(pstReq->UserName, svValue);
        break;
    case OPT_ACTION_E::PASSWORD:
        UPDATE_CopyText(pstReq->Password, svValue);
        break;
    case OPT_ACTION_E::REBOOT:
        pstReq->RebootFlag = 1;
        break;
    case OPT_ACTION_E::WAIT:
        pstReq->RebootFlag = 0;
        break;
    case OPT_ACTION_E::FORCE:
        pstReq->ForceFlag = 1;
        break;
    case OPT_ACTION_E::CHECK:
        pstReq->CheckFlag = 1;
        break;
    case OPT_ACTION_E::DEBUG:
        pstReq->DebugFlag = 1;
        break;
    case OPT_ACTION_E::VERSION:
        // Drops the types collected so far, but a type word after this option is still added. With
        // several information options the last one sets InfoType.
        pstReq->UpdateType = 0;
        pstReq->InfoType = UPDATE_INFO_VERSION;
        *pbInfo = true;
        break;
    case OPT_ACTION_E::INNER_VERSION:
        pstReq->UpdateType = 0;
        pstReq->InfoType = UPDATE_INFO_INNER;
        *pbInfo = true;
        break;
    case OPT_ACTION_E::HELP:
        pstReq->UpdateType = 0;
        pstReq->InfoType = UPDATE_INFO_USAGE;
        *pbInfo = true;
        break;
    case OPT_ACTION_E::LOOP:
        *pbLoop = true;
        break;
    case OPT_ACTION_E::IGNORE:
        break;
    }
}

// The option that argv[i] applies, or null when it applies none (not an option, or an
// option that needs a value but is the last argument). *plValue gets the index of the
// value it takes, 0 when it takes none. The parser and the start-line mask both walk the
// command line with it, so the mask hides exactly what the parser took as a password.
const OPTION_S *OptionAt(int argc, char **argv, int i, int *plValue)
{
    *plValue = 0;
    // argv[i] must not be null; both callers check this before the call.
    const OPTION_S *pstOpt = FindOption(argv[i]);
    if (pstOpt == nullptr || !pstOpt->bTakesValue) {
        return pstOpt;
    }
    // The next argument is taken whatever it looks like: in "-path -wait" the path becomes "-wait"
    // and no wait option is applied.
    if (i + 1 < argc && argv[i + 1] != nullptr) {
        *plValue = i + 1;
        return pstOpt;
    }
    // The same answer as for a word that is no option; the parser calls FindOption again to tell
    // the two apart.
    return nullptr;
}

}  // namespace

int UPDATE_ParseArgs(int argc, char **argv, UPDATE_REQUEST_S *pstReq, char *pszUnknownArgs)
{
    SetDefaults(pstReq);
    UPDATE_CopyText(pszUnknownArgs, UPDATE_UNKNOWN_ARGS_SIZE, "");

    if (argc >= 2 && argv[1] != nullptr && !ArgCountFits(argc, argv[1])) {
        return -1;
    }

    const uint32_t ulMask = g_pstBoardProfile != nullptr ? g_pstBoardProfile->ulUpdateMask : 0;
    bool bInfo = false;
    bool bLoop = false;
    bool bUnknown = false;
    size_t ulUnknownLen = 0;  // what the unrecognised arguments need, blanks included
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) {
            break;
        }
        std::string_view svArg = argv[i];
        int lValue = 0;
        const OPTION_S *pstOpt = OptionAt(argc, argv, i, &lValue);
        if (pstOpt != nullptr) {
            std::string_view svValue;
            if (lValue > 0) {
                svValue = argv[lValue];
                i = lValue;
                if (svValue.size() > pstOpt->ulMaxLen) {
                    NoteTooLong(pstReq, pstOpt->svName.data(), svValue.size(), pstOpt->ulMaxLen);
                }
            }
            ApplyOption(pstOpt->enAction, svValue, pstReq, &bInfo, &bLoop);
            continue;
        }
        // An option that needs a value but is the last argument has none: unrecognised.
        const uint16_t usBits = FindOption(svArg) == nullptr ? TypeWordBits(svArg) : 0;
        if (usBits != 0) {
            pstReq->UpdateType = static_cast<uint16_t>(pstReq->UpdateType | (usBits & ulMask));
            continue;
        }
        UPDATE_AppendText(pszUnknownArgs, UPDATE_UNKNOWN_ARGS_SIZE, svArg);
        UPDATE_AppendText(pszUnknownArgs, UPDATE_UNKNOWN_ARGS_SIZE, " ");
        ulUnknownLen += svArg.size() + 1;
        bUnknown = true;
    }
    if (ulUnknownLen > UPDATE_UNKNOWN_ARGS_SIZE - 1) {
        NoteTooLong(pstReq, nullptr, ulUnknownLen, UPDATE_UNKNOWN_ARGS_SIZE - 1);
    }

    if (!bInfo && !bLoop) {
        pstReq->UpdateType = static_cast<uint16_t>(pstReq->UpdateType | UPDATE_TYPE_UPDATE);
    }
    return bUnknown ? -1 : 0;
}

bool UPDATE_IsRequestWord(std::string_view svWord)
{
    const OPTION_S *pstOpt = FindOption(svWord);
    if (pstOpt != nullptr) {
        // The ignored words "0" and "1" change nothing in a request, so they may be forwarded.
        return pstOpt->enAction != OPT_ACTION_E::IGNORE;
    }
    // The board mask is left out on purpose of the test: a type word counts even on a board that
    // does not accept that type.
    return TypeWordBits(svWord) != 0;
}

// Checks the form by counting: four groups of one to three digits, separated by three dots.
int FUNC_CheckIpAddr(const char *pszAddr)
{
    if (pszAddr == nullptr) {
        return -1;
    }
    int lDots = 0;
    int lDigits = 0;
    for (const char *p = pszAddr; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++lDigits;
        } else if (*p == '.') {
            // A dot closes a group, so an empty group as in "1..2" fails at the second dot.
            if (lDigits == 0 || lDigits > 3) {
                UPDATE_Log("ip address  error(j)\n");
                return -1;
            }
            ++lDots;
            lDigits = 0;
        } else {
            // Host names end here, without a log message.
            return -1;
        }
    }
    // No dot follows the last group, so its digits are checked here: "1.2.3." has three dots but
    // no digit left and fails, as does an empty text with no dots.
    if (lDots == 3 && lDigits >= 1 && lDigits <= 3) {
        return 0;
    }
    UPDATE_Log("ip address  error(i)\n");
    return -1;
}

int UPDATE_CheckRequest(const UPDATE_REQUEST_S *pstReq)
{
    // Every value of the request is whole, or nothing is fetched (a password is named,
    // never shown).
    if (pstReq->ulTooLongLen != 0) {
        if (pstReq->pszTooLongOpt != nullptr) {
            UPDATE_Log("value of %s too long (%u characters, at most %u): request refused\n", pstReq->pszTooLongOpt,
                       static_cast<unsigned int>(pstReq->ulTooLongLen),
                       static_cast<unsigned int>(pstReq->ulTooLongMax));
        } else {
            UPDATE_Log("unrecognised arguments too long (%u characters, at most %u): request refused\n",
                       static_cast<unsigned int>(pstReq->ulTooLongLen),
                       static_cast<unsigned int>(pstReq->ulTooLongMax));
        }
        return -1;
    }
    // Only a client fetches from a server address.
    if (!UPDATE_TransByClient(pstReq->TransType)) {
        return 0;
    }
    if (pstReq->RemoteAddr[0] == '\0') {
        UPDATE_Usage();
        return -1;
    }
    if (FUNC_CheckIpAddr(pstReq->RemoteAddr) != 0) {
        UPDATE_Log("invalid remote address: %s\n", pstReq->RemoteAddr);
        return -1;
    }
    // The package's fetch command is known to fit before any process is stopped for it.
    if (pstReq->DebugFlag != 1) {
        char szRemoteFile[UPDATE_FILE_PATH_SIZE] = {};
        char szLocalFile[UPDATE_FILE_PATH_SIZE] = {};
        UPDATE_GetFilePath(pstReq, szRemoteFile, szLocalFile);
        if (UPDATE_CheckLoadCmd(pstReq->TransType, pstReq->RemoteAddr, pstReq->UserName, pstReq->Password,
                                szRemoteFile) != 0) {
            return -1;
        }
    }
    return 0;
}

void UPDATE_LogParams(int argc, char **argv, const UPDATE_REQUEST_S *pstReq)
{
    char szCmdLine[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        UPDATE_AppendText(szCmdLine, argv[i]);
        UPDATE_AppendText(szCmdLine, " ");
        int lValue = 0;
        // The program name is never looked up as an option, matching the parser, which starts at
        // index 1.
        const OPTION_S *pstOpt = i > 0 ? OptionAt(argc, argv, i, &lValue) : nullptr;
        // The value the parser takes for a password option is shown masked, and nothing else.
        if (pstOpt != nullptr && lValue > 0) {
            // "-p WORD" is logged as "-p" and the mask, while "-path DIR" keeps its value.
            UPDATE_AppendText(szCmdLine,
                              pstOpt->enAction == OPT_ACTION_E::PASSWORD ? UPDATE_PASSWORD_MASK : argv[lValue]);
            UPDATE_AppendText(szCmdLine, " ");
            // Without this step the next round would append the value again, and a password would
            // then appear unmasked.
            i = lValue;
        }
    }
    UPDATE_Log("Start update process: %s\n", szCmdLine);
    // The password is masked here as well, whether it was given or is the default.
    UPDATE_LogFile("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
                   static_cast<unsigned>(pstReq->TransType), static_cast<unsigned>(pstReq->UpdateType),
                   static_cast<unsigned>(pstReq->ForceFlag), pstReq->RemoteAddr, pstReq->UserName,
                   UPDATE_PASSWORD_MASK);
}
