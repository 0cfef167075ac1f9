// SPDX-License-Identifier: Apache-2.0
// The option words of the update command line that a hand-over gives the package's
// updater, defined once: the hand-over writes them (procedures/update_comm.cpp) and the
// request parser reads them (frontend/request.cpp) from these names. The type words come
// from the image-kind table (flash/image_kind.h), which marks the word handed over.
#ifndef BASE_HANDOVER_WORDS_H
#define BASE_HANDOVER_WORDS_H

#include "base/transfer_type.h"

#include <string_view>

// Options of the launch line and of the words before its forwarded arguments.
constexpr std::string_view UPDATE_WORD_LOCAL = UPDATE_TransOption(UPDATE_TRANS_LOCAL);  // takes the package directory
constexpr std::string_view UPDATE_WORD_FORCE = "-f";
constexpr std::string_view UPDATE_WORD_REBOOT = "-r";
constexpr std::string_view UPDATE_WORD_WAIT = "-w";
constexpr std::string_view UPDATE_WORD_CHECK = "-c";
constexpr std::string_view UPDATE_WORD_LOOP = "-loop";    // a re-launched run: no further hand-over

#endif
