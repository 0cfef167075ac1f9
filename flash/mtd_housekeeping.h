// SPDX-License-Identifier: Apache-2.0
// Probes and chores around the flash: the root file system kind, whether the package
// lies in RAM and in which directory, the number of MTD devices and stopping the jffs2
// garbage collectors. None keeps state.
#ifndef FLASH_MTD_HOUSEKEEPING_H
#define FLASH_MTD_HOUSEKEEPING_H

#include <cstddef>
#include <cstdint>

// Root file system probes on the kernel command line (its first 255 characters, read
// from "cat /proc/cmdline"): 0 when it names the file system, -1 when it does not or the
// probe cannot run.
int UPDATE_IsYaffs2Root(void);
int UPDATE_IsJffs2Root(void);
int UPDATE_IsSquashfsRoot(void);

// 0 when /proc/mounts holds "ubi1_0 /var/runtime" (searched in pieces of at most 49
// characters), -1 otherwise.
int UPDATE_IsUbiRuntimeMounted(void);

// 1 when pszPath lies on tmpfs or ramfs, 0 otherwise (also when it cannot be examined).
int UPDATE_IsFileInRam(const char *pszPath);

// The file system type (statfs f_type) of pszPath into *pulType, silently: 0, or -1 with
// errno set. UPDATE_IsRamFileSystem: whether that type is tmpfs or ramfs.
int UPDATE_FileSystemType(const char *pszPath, uint32_t *pulType);
bool UPDATE_IsRamFileSystem(uint32_t ulType);

// 1 when pszPath is not "/tmp/Program.bin" and does not lie in RAM, 0 otherwise.
int UPDATE_NeedRelocatePackage(const char *pszPath);

// Writes the directory part of a package path (the path without its last component,
// which must be "Program.bin": everything up to the last slash, slash included, or "."
// when there is none) into pszDir of ulCapacity bytes. 0, or -1 for a path whose last
// component is not "Program.bin", a directory that does not fit, or ulCapacity <= 1.
int UPDATE_GetPackageDir(const char *pszPath, char *pszDir, size_t ulCapacity);

// Number of lines of /proc/mtd that begin with "mtd" (0 when it cannot be read).
int UPDATE_CountMtd(void);

// Runs "killall -9 jffs2_gcd_mtd%d" for every MTD number; the status of the last one
// (0 when there is no MTD device).
int UPDATE_KillJffs2Gc(void);

#endif
