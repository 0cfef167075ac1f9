// SPDX-License-Identifier: Apache-2.0
// Names and paths of the device's own tools and kernel files. None of them belongs to
// the updater; they come with the device's root file system and kernel. Each caller
// builds its own command line around these names.
#ifndef BASE_DEVICE_TOOLS_H
#define BASE_DEVICE_TOOLS_H

// Shell used by the shell runner ("/bin/sh -c LINE"; 127 when the command cannot start).
constexpr const char DEVICE_SHELL[] = "/bin/sh";
constexpr const char DEVICE_BUSYBOX[] = "/bin/busybox";

// Flash tools of the device.
constexpr const char DEVICE_NANDWRITE[] = "/usr/sbin/nandwrite";
constexpr const char DEVICE_NANDWRITE_MBOOT[] = "/usr/sbin/nandwrite_mboot";
constexpr const char DEVICE_UBIUPDATEVOL[] = "/usr/sbin/ubiupdatevol";
constexpr const char DEVICE_FLASH_ERASEALL[] = "flash_eraseall";  // bare, from the search path
constexpr const char DEVICE_LOADTOOLS[] = "loadtools";
constexpr const char DEVICE_FLASH_TOOL[] = "flash_tool";
constexpr const char DEVICE_REBOOT_TOOL[] = "/tmp/reboot";  // present on some devices only
constexpr const char DEVICE_REBOOT[] = "reboot";            // the system's reboot, from the search path

// Directories of the device: the RAM file system, the runtime (configuration) mount and
// the RAM copies of the system tools and libraries taken before the flash is written.
constexpr const char DEVICE_TMP_DIR[] = "/tmp";
constexpr const char DEVICE_RUNTIME_DIR[] = "/var/runtime";
constexpr const char DEVICE_CMDTMP_DIR[] = "/var/cmdtmp";

// The updater's own copies in RAM.
constexpr const char UPDATE_MEM_IMAGE[] = "/tmp/memupdate";  // self-relocated image
constexpr const char UPDATE_PKG_UPDATER[] = "/tmp/busybox";  // package's updater / applet host
constexpr const char UPDATE_PS_RESULT_FILE[] = "/tmp/psResult";  // the single-instance check's pidof output

// Kernel and board files.
constexpr const char DEVICE_BOARD_TYPE_FILE[] = "/proc/board_type";
constexpr const char DEVICE_UBOOT_REV_FILE[] = "/proc/uboot_rev";
constexpr const char DEVICE_BOARD_TYPE_CMD[] = "cat /proc/board_type";  // how the board files are read
constexpr const char DEVICE_UBOOT_REV_CMD[] = "cat /proc/uboot_rev";
constexpr const char DEVICE_ENV_FILE[] = "/proc/env";
constexpr const char DEVICE_CMDLINE_FILE[] = "/proc/cmdline";
constexpr const char DEVICE_MOUNTS_FILE[] = "/proc/mounts";
constexpr const char DEVICE_MTD_FILE[] = "/proc/mtd";
constexpr const char DEVICE_SELF_EXE[] = "/proc/self/exe";
constexpr const char DEVICE_RESET_FILE[] = "/proc/rmc/test";  // writing "r" resets the board
constexpr int DEVICE_INIT_PID = 1;                            // SIGTERM to it restarts the system
constexpr const char DEVICE_MTD0[] = "/dev/mtd0";
constexpr const char DEVICE_CONFIG_BLOCK[] = "/dev/mtdblock3";  // mounted on DEVICE_RUNTIME_DIR
constexpr const char DEVICE_UBI_VOLUME[] = "/dev/ubi0_0";
constexpr const char DEVICE_NVRAM[] = "/dev/hal_nvram";
constexpr const char DEVICE_DEVCAP_FILE[] = "/var/devcap/devcap.xml";
constexpr const char DEVICE_VERSION_FILE[] = "/.version";
constexpr const char DEVICE_PUB_KEY_FILE[] = "/.pub_key";            // RSA: N and E, hexadecimal lines
constexpr const char DEVICE_PUB_KEY_P256_FILE[] = "/.pub_key_p256"; // PEM P-256 key of the ordered signature

// Application processes stopped before an update.
constexpr const char DEVICE_APP_DAEMON[] = "daemon";
constexpr const char DEVICE_APP_CORE[] = "core";

// Where the updater's own libraries get their RAM copies during an update.
constexpr const char UPDATE_RAM_LIB_DIR[] = "/var/cmdtmp/lib";
constexpr const char DEVICE_SELF_MAPS[] = "/proc/self/maps";

#endif
