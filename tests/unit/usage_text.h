// SPDX-License-Identifier: Apache-2.0
// The usage text as the engineers' scripts and manuals have it: the head, the lines of
// the slave boards (shown only where the board has them) and the options.
#ifndef TESTS_UNIT_USAGE_TEXT_H
#define TESTS_UNIT_USAGE_TEXT_H

// Supplies the usage text as constant pieces that are joined in a fixed order: the head, then the
// slave lines that apply, then the tail. The head stops inside the FILE list, so a slave line
// placed after it continues that list. Each piece ends in a newline, which lets them be joined
// without a separator. Spacing counts as content, including the double space before "ftp
// protocol", so realigning a string changes the text.
inline constexpr char g_szUsageHead[] =
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -vantor        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";

// The name is padded so that the description starts 24 characters in, matching the FILE entries of
// the head.
inline constexpr char g_szSlaveUboot[] = "        slaveuboot      update slave uboot of device\n";
inline constexpr char g_szSlaveKernel[] = "        slavekernel     update slave kernel of device\n";
inline constexpr char g_szSlaveProgram[] = "        slaveprogram    update slave program of device\n";

// Starts directly with its heading, so no blank line separates it from the FILE list.
inline constexpr char g_szUsageTail[] =
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

#endif
