// SPDX-License-Identifier: Apache-2.0
// OEM resources carried in a package: the customization archive is unpacked into
// "/tmp/oem" and each resource found there is handed to the device tool that stores it
// ("loadtools" for the manufacturer information and the configuration, "flash_tool" for
// the boot logo and the resource bundle). Every resource is optional; one that fails is
// logged and the next one is still loaded. The manufacturer information keeps this
// device's identity: its serial-number and MAC lines are taken from "/proc/env".
//
// Every operation returns 0 for success or when there is nothing to do, otherwise the
// failing step's result (a tool's exit status passed up unchanged).
#ifndef CUSTOM_UPDATE_CUSTOM_H
#define CUSTOM_UPDATE_CUSTOM_H

// Where the install procedure extracts the customization archive of a package.
constexpr const char UPDATE_CUSTOM_ARCHIVE[] = "/tmp/custom.zip";

// Fixed places of the unpacked resources.
constexpr const char UPDATE_OEM_UNPACK_DIR[] = "/tmp";  // the archive's "oem" entries land in /tmp/oem
constexpr const char UPDATE_OEM_DIR[] = "/tmp/oem";
constexpr const char UPDATE_OEM_MANUINFO[] = "/tmp/oem/manuinfo.txt";
constexpr const char UPDATE_OEM_MANUINFO_TMP[] = "/tmp/oem/manuinfoTmp.txt";
constexpr const char UPDATE_OEM_CFGINFO[] = "/tmp/oem/cfginfo.txt";
constexpr const char UPDATE_OEM_LOGO[] = "bootlogo_non.gz";  // name in /tmp/oem
constexpr const char UPDATE_OEM_RES[] = "res.zip";           // name in /tmp/oem
constexpr const char UPDATE_OEM_RES_ARCHIVE[] = "res_compress.tar.gz";  // made in /tmp

// Unpacks the archive into "/tmp/oem" (UPDATE_UnpackOemArchive) and loads manufacturer
// information, configuration, boot logo and resource bundle in that order. Returns the
// unpacking's result when the archive cannot be read (nothing is loaded then), otherwise
// 0 whatever happened to the single entries and resources.
int UPDATE_LoadCustom(const char *pszArchive);

// Adapts the package's manufacturer information to this device and stores the adapted
// file ("/tmp/oem/manuinfoTmp.txt") with "loadtools ... ManuInfo". Returns 0 when the
// file does not exist, the adaptation's result when it fails, else loadtools' status.
int UPDATE_LoadManuInfo(const char *pszPath);

// Copies the manufacturer information pszInput to pszOutput line by line, replacing each
// line whose key (the text before its first ':') begins with DEVICE_SERIAL_NUMBER,
// MAC_ADDRESS or BOARD_SERIAL_NUMBER by the first line of the device environment that
// has exactly that key; without such a line the package's line stays. Returns 0, -3 when a
// file cannot be opened or created, -6 when a write fails.
int UPDATE_AdaptManuInfo(const char *pszInput, const char *pszOutput);

// The same with the device environment read from pszEnvPath instead of "/proc/env".
int UPDATE_AdaptManuInfoWithEnv(const char *pszInput, const char *pszOutput, const char *pszEnvPath);

// Stores a configuration file with "loadtools ... CfgInfo". Returns 0 when the file does
// not exist, otherwise loadtools' status.
int UPDATE_LoadCfgInfo(const char *pszPath);

// Moves the boot logo pszName from /tmp/oem to /tmp and writes it with "flash_tool w".
// Returns 0 when the file does not exist, otherwise flash_tool's status.
int UPDATE_LoadLogoFile(const char *pszName);

// Packs the resource bundle pszName of /tmp/oem into /tmp/res_compress.tar.gz and writes
// that with "flash_tool w". Returns 0 when the file does not exist, otherwise
// flash_tool's status.
int UPDATE_LoadResFile(const char *pszName);

#endif
