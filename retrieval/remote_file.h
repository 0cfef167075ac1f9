// SPDX-License-Identifier: Apache-2.0
// Bringing the package onto the device (TFTP or FTP with the busybox clients, HTTP, or
// copied from a local directory), as its transfer type's row (base/transfer_type.h)
// says, and reading the blocks at its start.
#ifndef RETRIEVAL_REMOTE_FILE_H
#define RETRIEVAL_REMOTE_FILE_H

#include "base/update_request.h"
#include "retrieval/download_bound.h"
#include "retrieval/fetch_command.h"

#include <cstdint>


// Tries of the TFTP/FTP command, with a pause of one second after each failed one.
constexpr int UPDATE_LOAD_TRIES = 3;
constexpr unsigned int UPDATE_LOAD_PAUSE_S = 1;

// Runs a client's fetch command into pszFile (one of the updater's own paths) up to
// UPDATE_LOAD_TRIES times until it exits 0, each try from no file: a try whose file
// passes ullBound is stopped (FUNC_SystemBounded), the file removed, the stop logged
// (UPDATE_LogPastBound) and not tried again. 0, or the last try's status
// (FUNC_STOPPED_AT_BOUND after a stop).
int UPDATE_RunFetch(const char *pszCmd, const char *pszFile, uint64_t ullBound);

// 0 when the command that fetches the package (a type fetched by a client,
// UPDATE_TransByClient; any other type runs none) fits the command buffer; otherwise logs
// it, the password masked, and returns -1. The request check runs it before anything is
// fetched or stopped.
int UPDATE_CheckLoadCmd(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile);

// Builds the command that fetches the package into the 512-byte buffer pszCmd
// (FUNC_CMD_SIZE): the busybox tftp client or ftpget, as the transfer type's row says,
// every value reaching the client as one argument; 0 then, -1 when it does not fit. Any
// type not fetched by a client leaves the buffer empty and returns 0. Nothing is run.
int UPDATE_BuildLoadCmd(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile, char *pszCmd);

// The HTTP download of the package from pszUrl (UPDATE_HttpLoad) to where the HTTP
// transfer type lands it: 0, or its nonzero result, logged.
int UPDATE_DownloadPackage(const char *pszUrl);

// Puts the package in place: the HTTP download for the type brought by HTTP, the
// client's command for a type fetched by a client; 0 when it is there (or nothing is to
// be fetched), the HTTP result when the download failed, -1 when all tries of the
// TFTP/FTP command failed.
int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                         const char *pszPassword, const char *pszRemoteFile, const char *pszUrl);

// What UPDATE_GetImageHead fetches and reads, and the caller's buffers for what it reads.
struct UPDATE_HEAD_READ_S {
    // The request's values (UPDATE_HeadReadOf), its two paths (UPDATE_GetFilePath) and
    // its URL.
    uint16_t usTransType;
    const char *pszRemoteAddr;
    const char *pszUserName;
    const char *pszPassword;
    const char *pszRemoteFile;
    const char *pszLocalFile;
    const char *pszUrl;
    // The head (IMAGE_VERSION_TEXT_SIZE bytes) and the compatibility list
    // (IMAGE_COMPAT_TEXT_SIZE bytes), both cleared by the caller, and the digest
    // (UPDATE_DIGEST_SIZE bytes).
    char *pszVersion;
    char *pszCompatList;
    unsigned char *pucDigest;
};

// A head read with the request's transfer type, address, user, password and URL; its
// paths and buffers are left null for the caller.
UPDATE_HEAD_READ_S UPDATE_HeadReadOf(const UPDATE_REQUEST_S *pstReq);

// Fetches the package (UPDATE_GetRemoteFile with pszRemoteFile) and reads its head:
// 256 bytes into pszVersion, the next 1280 into pszCompatList (each ends in a NUL after
// its whole field, whatever the package holds), and, when "/.pub_key" exists, the
// 512-byte signature block, decrypted into pucDigest (untouched without the key file).
// The file read is where the client put it for a type fetched by a client, else
// pszLocalFile. For the type brought by a local copy (-local) the package pszRemoteFile
// is first copied into pszLocalFile, the run's own copy (UPDATE_CopyPackage; nothing is
// copied when it is that file already), and the head is read from the copy.
// 0, the fetch's nonzero result, -3 cannot open, -5 read failed, -2 no memory,
// -1 the signature cannot be decrypted, or the copy's failure (-3, -2, -5, -6).
int UPDATE_GetImageHead(const UPDATE_HEAD_READ_S *pstHead);

#endif
