// SPDX-License-Identifier: Apache-2.0
// Console confirmation before the boot loader is rewritten.
#ifndef BASE_CONFIRM_H
#define BASE_CONFIRM_H

#include <cstddef>

// The answer buffer stores at most 511 characters and the terminating NUL.
#define UPDATE_ANSWER_SIZE 512

// Shows the power-off warning and "please confirm (y/n):" on stdout, reads one answer
// from stdin in raw terminal mode and restores the terminal. Returns 0 when the answer
// is exactly "y" or "yes", else -1.
int UPDATE_Confirm(void);

// Reads one line from stdin, a character at a time, into szAnswer: CR ends the line,
// printable characters are stored and echoed, backspace removes the last one (writing
// "\b \b"), cursor-key sequences and other control characters are dropped. At end of
// input (or a read error) the line ends with an empty answer, so that an unfinished
// answer never confirms. Always returns 0.
int FUNC_ReadLine(char (&szAnswer)[UPDATE_ANSWER_SIZE]);

#endif
