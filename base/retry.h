// SPDX-License-Identifier: Apache-2.0
// The one loop that tries a step again after a pause (a fetch command, a flash write).
// The pause goes through the machine seam, so host tests see it and never wait.
#ifndef BASE_RETRY_H
#define BASE_RETRY_H

#include "base/machine.h"

// Whether a failed last try is followed by the pause too (some steps keep the pause
// that every failed try of theirs has always had).
enum class RETRY_PAUSE_E { BETWEEN_TRIES, AFTER_EVERY_FAILURE };

// Calls fnTry(lTry) for lTry = 0, 1, ... up to lTries times until it returns 0, with a
// pause of ulPauseSeconds after a failed try (not after the last one with
// BETWEEN_TRIES). fnTry reports its own failures. Returns 0, or the last try's result.
// A failure for which fnFinal(result) holds is not tried again: it is returned at once.
template <typename FN, typename FINAL>
int UPDATE_Retry(int lTries, unsigned int ulPauseSeconds, RETRY_PAUSE_E enPause, FN &&fnTry, FINAL &&fnFinal)
{
    int lRet = -1;
    for (int lTry = 0; lTry < lTries; ++lTry) {
        lRet = fnTry(lTry);
        if (lRet == 0 || fnFinal(lRet)) {
            return lRet;
        }
        if (lTry + 1 < lTries || enPause == RETRY_PAUSE_E::AFTER_EVERY_FAILURE) {
            MACHINE_Sleep(ulPauseSeconds);
        }
    }
    return lRet;
}

template <typename FN>
int UPDATE_Retry(int lTries, unsigned int ulPauseSeconds, RETRY_PAUSE_E enPause, FN &&fnTry)
{
    return UPDATE_Retry(lTries, ulPauseSeconds, enPause, fnTry, [](int) { return false; });
}

#endif
