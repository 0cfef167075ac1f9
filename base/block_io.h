// Whole-buffer reads and writes on file descriptors.
#ifndef BASE_BLOCK_IO_H
#define BASE_BLOCK_IO_H

#include <cstddef>

// read() and write() that go on after interruptions and partial transfers. ReadFull
// returns the bytes read (short only at the end of the file) or -1; WriteFull 0 or -1.
long UPDATE_ReadFull(int fd, void *pBuf, size_t ulLen);
int UPDATE_WriteFull(int fd, const void *pBuf, size_t ulLen);

#endif
