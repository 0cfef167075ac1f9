// SPDX-License-Identifier: Apache-2.0
#include "base/confirm.h"

#include "base/block_io.h"

#include "base/update_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {
char g_szAnswer[UPDATE_ANSWER_SIZE];

// Raw mode no longer turns CR into LF, so the Enter key arrives as 13.
constexpr char kCarriageReturn = 13;
constexpr char kBackspace = 8;
constexpr char kEscape = 27;

void EchoText(const char *pszText)
{
    fputs(pszText, stdout);
    fflush(stdout);
}
}

int FUNC_ReadLine(char (&szAnswer)[UPDATE_ANSWER_SIZE])
{
    size_t ulLen = 0;
    bool bEscape = false;
    bool bBracket = false;
    szAnswer[0] = '\0';
    for (;;) {
        char c = 0;
        if (UPDATE_ReadFull(STDIN_FILENO, &c, 1) != 1) {
            // End of input: the line is over and nothing was confirmed.
            szAnswer[0] = '\0';
            // Clearing the buffer matters here: a "y" typed before the input ended would otherwise
            // still be in it and confirm.
            return 0;
        }
        if (c == kCarriageReturn) {
            szAnswer[ulLen] = '\0';
            return 0;
        }
        if (c == kBackspace) {
            // With nothing stored there is nothing to erase, and the guard keeps ulLen from
            // wrapping below 0 and the prompt from being rubbed out.
            if (ulLen > 0) {
                szAnswer[--ulLen] = '\0';
                EchoText("\b \b");
            }
            continue;
        }
        if (c == kEscape) {
            bEscape = true;
            continue;
        }
        if (c == '[') {
            if (bEscape) {
                bBracket = true;
            }
            continue;
        }
        // Ends a cursor key: up arrow sends 27, '[', 'A', and none of the three is stored. Without
        // a preceding bracket, 'A' to 'D' go on to the next test as ordinary characters.
        if (c >= 'A' && c <= 'D' && bBracket) {
            bEscape = false;
            bBracket = false;
            continue;
        }
        if (c >= 32 && c <= 126) {
            // Keeps one byte for the NUL: the last character accepted goes to index 510 and its
            // NUL to 511. Further ones are dropped without an echo, so the screen matches the
            // buffer.
            if (ulLen + 1 < UPDATE_ANSWER_SIZE) {
                szAnswer[ulLen++] = c;
                szAnswer[ulLen] = '\0';
                char szEcho[2] = {c, '\0'};
                EchoText(szEcho);
            }
            continue;
        }
        // Any other control character, and DEL, is dropped.
    }
}

int UPDATE_Confirm(void)
{
    struct termios stKept = {};
    bool bKept = tcgetattr(STDIN_FILENO, &stKept) == 0;
    struct termios stWork = stKept;
    stWork.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    EchoText("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    EchoText("\r\nplease confirm (y/n):");

    // Without the kept attributes there is no terminal to change (and nothing valid to
    // apply), so both steps count as failed.
    if (!bKept || tcsetattr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LogFile("Set Attributes First Failed!\n");
    }
    // Raw mode delivers each key at once and stops the terminal from handling backspace or Ctrl-C
    // itself; FUNC_ReadLine gets them as plain bytes. TCSAFLUSH also discards input not yet read,
    // so keys pressed earlier do not answer the prompt.
    cfmakeraw(&stWork);
    if (!bKept || tcsetattr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LogFile("Set Attributes Second Failed!\n");
    }

    FUNC_ReadLine(g_szAnswer);
    // Restored before the answer is judged, so both results leave the terminal as it was.
    if (bKept) {
        tcsetattr(STDIN_FILENO, TCSANOW, &stKept);
    }
    return (strcmp(g_szAnswer, "yes") == 0 || strcmp(g_szAnswer, "y") == 0) ? 0 : -1;
}
