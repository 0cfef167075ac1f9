// SPDX-License-Identifier: Apache-2.0
// The updater's own copy of a package. A package read where it lies (a USB stick, a
// network share, any directory) can change while a run uses it; the run therefore copies
// it once into RAM and reads only that copy from then on: every check, the extraction of
// the package's updater and customization archive, every flash write and the package
// handed to the package's updater see the same bytes.
#ifndef RETRIEVAL_PACKAGE_COPY_H
#define RETRIEVAL_PACKAGE_COPY_H

#include <cstdint>

// Copies the package open at fdSource (read from its current offset to its end; named
// pszSource in the log lines) into pszDest, a fresh file that only the updater writes
// (mode 0600; an existing file or link of that name is replaced, never written through).
// When pszDest already is the file fdSource reads (the same regular file, not a link to
// it), nothing is copied. A source that is not a regular file is refused. On failure
// pszDest is removed and a line names the reason. 0, or -5 the source is not a regular
// file or a read failed, -3 the copy cannot be created, -2 no memory, -6 a write failed
// (a full RAM file system among them).
int UPDATE_CopyPackage(int fdSource, const char *pszSource, const char *pszDest);

// Removes the run's copy pszLocalFile of a -local package pszRemoteFile (usTransType
// brought by a local copy), where a run would leave it otherwise (check mode): only when
// it is a copy, never the package itself (a package read in place, "-local /tmp").
void UPDATE_DropPackageCopy(uint16_t usTransType, const char *pszRemoteFile, const char *pszLocalFile);

#endif
