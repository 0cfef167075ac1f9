// SPDX-License-Identifier: Apache-2.0
// The transfer types: one row per TransType value with everything the updater asks of
// it. The command line (its option and argument count), the request check, the package
// paths, the package fetch and head read, the single-image fetch, the worker and the
// usage text read this table and nothing else about a transfer type.
//
// A new transfer type is a new UPDATE_TRANS_* value in base/update_request.h and a row
// here; an option that selects it applies its value in frontend/request.cpp, and its
// usage line goes into the manual page (man/update.8.in) and the tests' usage text
// (tests/unit/usage_text.h); a new way of bringing the package is a new
// TRANS_RETRIEVAL_E and its branch in the retrieval (retrieval/remote_file.cpp, and
// retrieval/fetch_command.cpp for a client).
#ifndef BASE_TRANSFER_TYPE_H
#define BASE_TRANSFER_TYPE_H

#include "base/update_request.h"
#include "base/usage_line.h"

#include <climits>
#include <cstddef>
#include <cstdint>

// What brings the package (and, for a client, a single image) onto the device.
enum class TRANS_RETRIEVAL_E : uint8_t {
    TFTP_CLIENT,  // the busybox tftp client (retrieval/fetch_command.h)
    FTP_CLIENT,   // the busybox ftpget client (retrieval/fetch_command.h)
    LOCAL_COPY,   // read from a local directory into the run's copy (retrieval/package_copy.h)
    HTTP,         // the HTTP download with resume (retrieval/http_load.h)
};

struct TRANS_TYPE_S {
    uint16_t usType;                // UPDATE_TRANS_* value
    const char *pszOption;          // the option that selects it, or null (no option sets it)
    int lMinArgs;                   // argument counts allowed when the option comes first
    int lMaxArgs;                   //   (the program name included)
    TRANS_RETRIEVAL_E enRetrieval;  // what brings its package
    const char *pszPackage;         // where its package lands: the file the run reads
    const char *pszUsage;           // its line of the usage text, or null
};

constexpr size_t TRANS_TYPE_COUNT = 5;

// Each row: value, option and argument counts; retrieval and landing place; usage line.
inline constexpr TRANS_TYPE_S g_astTransTypes[TRANS_TYPE_COUNT] = {
    {UPDATE_TRANS_TFTP, "-tftp", 4, 10,
     TRANS_RETRIEVAL_E::TFTP_CLIENT, UPDATE_TMP_PACKAGE,
     "        -tftp           load remote file with tftp protocol"},
    {UPDATE_TRANS_FTP, "-ftp", 4, 14,
     TRANS_RETRIEVAL_E::FTP_CLIENT, UPDATE_TMP_PACKAGE,
     "        -ftp            load remote file with  ftp protocol"},
    {UPDATE_TRANS_LOCAL, "-local", 3, INT_MAX,
     TRANS_RETRIEVAL_E::LOCAL_COPY, UPDATE_TMP_PACKAGE,
     "        -local          load file from local path"},
    {UPDATE_TRANS_TFTP_ALIAS, nullptr, 0, 0,
     TRANS_RETRIEVAL_E::TFTP_CLIENT, UPDATE_TMP_PACKAGE,
     nullptr},
    {UPDATE_TRANS_CLOUD, "-vantor", 4, 10,
     TRANS_RETRIEVAL_E::HTTP, UPDATE_TMP_PACKAGE,
     "        -vantor        load file from cloud"},
};

// The row of a TransType value, or null.
constexpr const TRANS_TYPE_S *UPDATE_FindTransType(uint16_t usType)
{
    for (const TRANS_TYPE_S &stTrans : g_astTransTypes) {
        if (stTrans.usType == usType) {
            return &stTrans;
        }
    }
    return nullptr;
}

// Whether the row of usType exists and fnHas(row) holds. The compile-time checks use it:
// it reads the table through references only, which the null-pointer sanitizer
// (-fsanitize=null) leaves a constant expression.
template <typename FN>
constexpr bool UPDATE_TransTypeHas(uint16_t usType, FN fnHas)
{
    for (const TRANS_TYPE_S &stTrans : g_astTransTypes) {
        if (stTrans.usType == usType) {
            return fnHas(stTrans);
        }
    }
    return false;
}

// Whether usType brings its package with one of the clients (TFTP, its alias, FTP): the
// request then needs a server address, the client's command line must fit, the worker
// stops the application processes before the fetch, and a single image is fetched too.
constexpr bool UPDATE_TransByClient(uint16_t usType)
{
    return UPDATE_TransTypeHas(usType, [](const TRANS_TYPE_S &stTrans) {
        return stTrans.enRetrieval == TRANS_RETRIEVAL_E::TFTP_CLIENT ||
               stTrans.enRetrieval == TRANS_RETRIEVAL_E::FTP_CLIENT;
    });
}

// Whether usType is brought by enRetrieval.
constexpr bool UPDATE_TransBrings(uint16_t usType, TRANS_RETRIEVAL_E enRetrieval)
{
    return UPDATE_TransTypeHas(usType,
                               [enRetrieval](const TRANS_TYPE_S &stTrans) { return stTrans.enRetrieval == enRetrieval; });
}

// The option that selects usType (a row with one).
constexpr const char *UPDATE_TransOption(uint16_t usType)
{
    for (const TRANS_TYPE_S &stTrans : g_astTransTypes) {
        if (stTrans.usType == usType) {
            return stTrans.pszOption;
        }
    }
    return nullptr;
}

constexpr bool TransTypesConsistent()
{
    for (size_t i = 0; i < TRANS_TYPE_COUNT; ++i) {
        const TRANS_TYPE_S &stTrans = g_astTransTypes[i];
        for (size_t j = 0; j < i; ++j) {
            if (g_astTransTypes[j].usType == stTrans.usType) {
                return false;
            }
        }
        // An option has its argument counts and its usage line; a row without one has neither.
        if (stTrans.pszOption == nullptr) {
            if (stTrans.pszUsage != nullptr || stTrans.lMinArgs != 0 || stTrans.lMaxArgs != 0) {
                return false;
            }
        } else if (stTrans.pszUsage == nullptr || !UPDATE_UsageLineNames(stTrans.pszUsage, stTrans.pszOption) ||
                   stTrans.lMinArgs < 2 || stTrans.lMaxArgs < stTrans.lMinArgs) {
            return false;
        }
    }
    return true;
}
static_assert(TransTypesConsistent(),
              "one row per value; each option has its argument counts and a usage line that names it");
static_assert(UPDATE_TransByClient(UPDATE_TRANS_TFTP_ALIAS), "the TFTP alias is fetched as TFTP is");

#endif
