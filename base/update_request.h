// SPDX-License-Identifier: Apache-2.0
// The update request record and its field values, shared by every layer that serves a
// request. The command line fills it in (frontend/request.h).
#ifndef BASE_UPDATE_REQUEST_H
#define BASE_UPDATE_REQUEST_H

#include <cstddef>
#include <cstdint>

// UpdateType bits.
constexpr uint16_t UPDATE_TYPE_KERNEL = 0x1;
constexpr uint16_t UPDATE_TYPE_PROGRAM = 0x2;
constexpr uint16_t UPDATE_TYPE_UBOOT = 0x4;
constexpr uint16_t UPDATE_TYPE_CONFIG = 0x8;
constexpr uint16_t UPDATE_TYPE_LOGO = 0x10;         // no word or option sets it
constexpr uint16_t UPDATE_TYPE_ACTIVEX = 0x20;
constexpr uint16_t UPDATE_TYPE_UPDATE = 0x40;       // hand over to the updater in the package
constexpr uint16_t UPDATE_TYPE_OEM = 0x80;          // only as part of "all"
constexpr uint16_t UPDATE_TYPE_SLAVE_UBOOT = 0x100;
constexpr uint16_t UPDATE_TYPE_SLAVE_KERNEL = 0x200;
constexpr uint16_t UPDATE_TYPE_SLAVE_PROGRAM = 0x400;
constexpr uint16_t UPDATE_TYPE_TVCONFIG = 0x800;
constexpr uint16_t UPDATE_TYPE_ALL = 0x8a3;  // kernel, program, activex, oem, tvconfig

// InfoType values (used while UpdateType is 0).
constexpr uint16_t UPDATE_INFO_INNER = 0;
constexpr uint16_t UPDATE_INFO_VERSION = 20;
constexpr uint16_t UPDATE_INFO_USAGE = 30;

// TransType values; what each one means is its row in base/transfer_type.h.
constexpr uint16_t UPDATE_TRANS_TFTP = 0;
constexpr uint16_t UPDATE_TRANS_FTP = 1;
constexpr uint16_t UPDATE_TRANS_LOCAL = 3;
constexpr uint16_t UPDATE_TRANS_TFTP_ALIAS = 4;  // no option sets it; fetched as TFTP is
constexpr uint16_t UPDATE_TRANS_CLOUD = 5;

constexpr size_t UPDATE_ADDR_SIZE = 32;
constexpr size_t UPDATE_USER_SIZE = 32;
constexpr size_t UPDATE_PASSWORD_SIZE = 32;
constexpr size_t UPDATE_PATH_SIZE = 512;
constexpr size_t UPDATE_URL_SIZE = 256;
constexpr size_t UPDATE_UNKNOWN_ARGS_SIZE = 512;  // buffer of unrecognised arguments
constexpr size_t UPDATE_FILE_PATH_SIZE = 512;     // buffers of UPDATE_GetFilePath

constexpr const char UPDATE_DEFAULT_FTP_USER[] = "admin";
constexpr const char UPDATE_PACKAGE_NAME[] = "Program.bin";
// inline: the transfer-type table (an inline variable, one in the program) points at it.
inline constexpr char UPDATE_TMP_PACKAGE[] = "/tmp/Program.bin";
// The longest directory (LocalPath) whose package path DIR/Program.bin fits a buffer of
// UPDATE_GetFilePath.
constexpr size_t UPDATE_PACKAGE_DIR_MAX = UPDATE_FILE_PATH_SIZE - 1 - (sizeof(UPDATE_PACKAGE_NAME) - 1) - 1;

// What replaces a password in every log line.
constexpr const char UPDATE_PASSWORD_MASK[] = "******";

struct UPDATE_REQUEST_S {
    uint16_t UpdateType;  // UPDATE_TYPE_* bits
    uint16_t InfoType;    // UPDATE_INFO_*
    uint16_t TransType;   // UPDATE_TRANS_*
    uint16_t ForceFlag;   // 1: skip the version comparison
    uint16_t RebootFlag;  // 1: reboot after a successful update
    uint16_t DebugFlag;   // 1: single-image update
    uint16_t PathFlag;    // 1: LocalPath holds a directory
    uint16_t CheckFlag;   // 1: fetch and verify only
    char RemoteAddr[UPDATE_ADDR_SIZE];
    char UserName[UPDATE_USER_SIZE];
    char Password[UPDATE_PASSWORD_SIZE];
    char LocalPath[UPDATE_PATH_SIZE];
    char CloudUrl[UPDATE_URL_SIZE];
    // A value of the command line that does not fit its field (ulTooLongLen not 0): the
    // option that gave it (null for the unrecognised arguments), its length and the
    // most its field takes. The request is refused before anything is fetched: a value
    // cut to its field would name another server, file or package.
    const char *pszTooLongOpt;
    uint32_t ulTooLongLen;
    uint32_t ulTooLongMax;
};


// A re-launched run ("-loop": the parser gives such a request no hand-over bit) is a
// package's updater started by a hand-over. It never reboots and makes no
// single-instance check: the process that started it does both.
inline bool UPDATE_IsRelaunched(const UPDATE_REQUEST_S *pstReq)
{
    return (pstReq->UpdateType & UPDATE_TYPE_UPDATE) == 0;
}

// Remote file name (for -local: the package in its directory) and local package path
// (where the run reads it: where its transfer type lands the package, "/tmp/Program.bin"
// for every type, -local included), each into UPDATE_FILE_PATH_SIZE bytes.
void UPDATE_GetFilePath(const UPDATE_REQUEST_S *pstReq, char *pszRemoteFile, char *pszLocalFile);

#endif
