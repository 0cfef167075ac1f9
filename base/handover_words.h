// The words of the update command line that a hand-over gives the package's updater,
// defined once: the hand-over writes them (procedures/update_comm.cpp) and the request
// parser reads them (frontend/request.cpp) from these names and this table.
#ifndef BASE_HANDOVER_WORDS_H
#define BASE_HANDOVER_WORDS_H

#include "base/update_request.h"

#include <cstdint>
#include <string_view>

// Options of the launch line and of the words before its forwarded arguments.
constexpr std::string_view UPDATE_WORD_LOCAL = "-local";  // takes the package directory
constexpr std::string_view UPDATE_WORD_FORCE = "-f";
constexpr std::string_view UPDATE_WORD_REBOOT = "-r";
constexpr std::string_view UPDATE_WORD_WAIT = "-w";
constexpr std::string_view UPDATE_WORD_CHECK = "-c";
constexpr std::string_view UPDATE_WORD_LOOP = "-loop";    // a re-launched run: no further hand-over

// The type words of the command line. bHandOver marks the one word the hand-over writes
// for exactly those bits; the other words are aliases the parser accepts as well.
struct UPDATE_TYPE_WORD_S {
    std::string_view svWord;
    uint16_t usBits;
    bool bHandOver;
};

constexpr UPDATE_TYPE_WORD_S UPDATE_TYPE_WORDS[] = {
    {"uImage", UPDATE_TYPE_KERNEL, true},
    {"program", UPDATE_TYPE_PROGRAM, true},
    {"program.img", UPDATE_TYPE_PROGRAM, false},
    {"u-boot", UPDATE_TYPE_UBOOT, false},
    {"u-boot.bin", UPDATE_TYPE_UBOOT, false},
    {"uboot", UPDATE_TYPE_UBOOT, true},
    {"config", UPDATE_TYPE_CONFIG, true},
    {"config.img", UPDATE_TYPE_CONFIG, false},
    {"activex", UPDATE_TYPE_ACTIVEX, true},
    {"activex.img", UPDATE_TYPE_ACTIVEX, false},
    {"slaveuboot", UPDATE_TYPE_SLAVE_UBOOT, true},
    {"slavekernel", UPDATE_TYPE_SLAVE_KERNEL, true},
    {"slaveprogram", UPDATE_TYPE_SLAVE_PROGRAM, true},
    {"tvconfig", UPDATE_TYPE_TVCONFIG, false},
    {"tvconfig.img", UPDATE_TYPE_TVCONFIG, false},
    {"all", UPDATE_TYPE_ALL, true},
};

// The type word the hand-over writes for exactly ulBits, or an empty view.
constexpr std::string_view UPDATE_HandOverTypeWord(unsigned int ulBits)
{
    for (const UPDATE_TYPE_WORD_S &stWord : UPDATE_TYPE_WORDS) {
        if (stWord.bHandOver && stWord.usBits == ulBits) {
            return stWord.svWord;
        }
    }
    return {};
}

// The hand-over writes one word per value, so the parser reads it back as that value.
constexpr bool HandOverWordsAreUnique()
{
    for (const UPDATE_TYPE_WORD_S &stA : UPDATE_TYPE_WORDS) {
        for (const UPDATE_TYPE_WORD_S &stB : UPDATE_TYPE_WORDS) {
            if (&stA != &stB && stA.bHandOver && stB.bHandOver && stA.usBits == stB.usBits) {
                return false;
            }
        }
    }
    return true;
}
static_assert(HandOverWordsAreUnique(), "two hand-over words for the same type bits");

#endif
