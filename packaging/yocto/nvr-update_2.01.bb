# SPDX-License-Identifier: Apache-2.0
SUMMARY = "Firmware updater of the network video recorder, and its package tool"
DESCRIPTION = "update fetches a firmware package (local directory, TFTP, FTP, HTTP), \
checks it against the device (board type, version, CRC, RSA signature) and writes its \
images into the MTD partitions; update-pkg makes, signs and inspects such packages."
SECTION = "admin"
LICENSE = "Apache-2.0"
LIC_FILES_CHKSUM = "file://LICENSE;md5=3b83ef96387f14655fc854ddc3c6bd57"

# Where the sources come from is the distribution's choice: set SRC_URI (and SRCREV)
# in a .bbappend, or build a checkout with externalsrc (EXTERNALSRC = "/path/to/tree").
SRC_URI ?= ""
S = "${WORKDIR}/git"

DEPENDS = "curl mbedtls mxml"
DEPENDS:class-native = "mbedtls-native"

inherit cmake pkgconfig

# The board profile the updater selects at start.
UPDATE_BOARD_ID ??= "12"

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DUPDATE_BOARD_ID=${UPDATE_BOARD_ID}"
# On the build machine: the package tool alone.
EXTRA_OECMAKE:append:class-native = " -DUPDATE_BUILD_UPDATER=OFF"

PACKAGES =+ "${PN}-tools"
FILES:${PN} = "${sbindir}/update"
FILES:${PN}-tools = "${bindir}/update-pkg"
FILES:${PN}-doc = "${mandir}/man8/update.8 ${mandir}/man1/update-pkg.1"

# The device tools the updater runs: busybox applets, and nandwrite and ubiupdatevol on
# NAND boards (the board's loadtools and flash_tool come with its BSP).
RDEPENDS:${PN} = "busybox"
RRECOMMENDS:${PN} = "mtd-utils mtd-utils-ubifs"

BBCLASSEXTEND = "native"
