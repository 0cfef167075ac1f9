// SPDX-License-Identifier: Apache-2.0
// Failure codes of the package flow. Every operation returns 0 for success or one of
// these; the worker reports the first failing code and it becomes the exit status (low
// 8 bits), so the values are part of the interface and never change.
#ifndef BASE_UPDATE_ERROR_H
#define BASE_UPDATE_ERROR_H

constexpr int UPDATE_ERR_GENERAL = -1;    // general failure or mismatch
constexpr int UPDATE_ERR_NO_MEMORY = -2;  // a buffer cannot be allocated
constexpr int UPDATE_ERR_OPEN = -3;       // a file cannot be opened
constexpr int UPDATE_ERR_SEEK = -4;       // a seek failed
constexpr int UPDATE_ERR_READ = -5;       // a read failed
constexpr int UPDATE_ERR_WRITE = -6;      // a write failed
constexpr int UPDATE_ERR_VERSION = -7;    // installed versions unreadable, or the package not newer
constexpr int UPDATE_ERR_BOARD = -8;      // board not compatible with the package
constexpr int UPDATE_ERR_CRC = -9;        // package CRC mismatch
constexpr int UPDATE_ERR_STALLED = -10;   // progress stalled
constexpr int UPDATE_ERR_SIGNATURE = -12; // signature mismatch
constexpr int UPDATE_ERR_ORDERED_SIG = -13; // the ordered signature (P-256 key file present) refused
constexpr int UPDATE_ERR_PACKAGE_TABLE = -14;  // an entry the run uses lies outside the file or its partition,
                                               // or the package's updater is no executable for this machine

// Results of the HTTP download besides 0.
constexpr int UPDATE_HTTP_TOO_SMALL = 2;        // the file is too small to be a package
constexpr int UPDATE_HTTP_TRANSFER_FAILED = 4;  // the transfer failed

#endif
