// SPDX-License-Identifier: Apache-2.0
// Fail-fast I/O of the flash applets: each routine either succeeds or prints one line
// on standard error and ends the process with status 1 (FLASH_WriteFull excepted, which
// returns its count). Messages carry the program's own name, "update: ".
#ifndef FLASH_FLASH_IO_H
#define FLASH_FLASH_IO_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// open(pszPath, lFlags, 0666); "update: can't open '%s' (error %s)".
int FLASH_OpenOrDie(const char *pszPath, int lFlags);

// lseek; "update: lseek(%lu) (error %s)" for SEEK_SET, "update: lseek (error %s)" else.
off_t FLASH_SeekOrDie(int fd, off_t lOffset, int lWhence);

// Reads until ulCount bytes, end of file or an error, retrying interrupted reads; when
// ulCount is not 0 and fewer bytes came, "update: short read". Returns the count read.
size_t FLASH_ReadExact(int fd, void *pBuf, size_t ulCount);

// Writes until all ulCount bytes are written, retrying interrupted writes. Returns the
// bytes written, or write()'s error result when nothing was written. Never ends the
// process.
ssize_t FLASH_WriteFull(int fd, const void *pBuf, size_t ulCount);

// ioctl; a negative result ends with "update: ioctl %#x failed (error %s)".
int FLASH_IoctlOrDie(int fd, unsigned long ulRequest, void *pArg);

// malloc; failure with a non-zero size ends with "update: out-of-memory".
void *FLASH_AllocOrDie(size_t ulSize);

// A number of the command line in C notation (decimal, 0x hexadecimal, 0 octal) read as
// the board's 32-bit strtoul reads it: a value beyond 32 bits is 0xffffffff, a minus
// sign wraps. So every machine the applets run on gets the same number.
uint32_t FLASH_Number(const char *pszText);

// Prints "update: " and the formatted message on standard error and exits with status 1.
[[noreturn]] void FLASH_Die(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

#endif
