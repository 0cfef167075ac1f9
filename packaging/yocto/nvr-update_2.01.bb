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

# Layers: openembedded-core (curl, busybox, mtd-utils), meta-oe of meta-openembedded
# (libmxml, Mini-XML) and meta-networking of meta-openembedded (mbedtls).
DEPENDS = "curl mbedtls libmxml"
DEPENDS:class-native = "mbedtls-native"

inherit cmake pkgconfig

# The board profile the updater selects at start (and update-pkg's default board), and
# the package digest settings. The target and the native tool read the same values: a
# tool built with other digest settings than the devices' makes packages they refuse.
UPDATE_BOARD_ID ??= "12"
UPDATE_DIGEST_SEED ??= "0x5c"
UPDATE_DIGEST_ADDEND ??= "0x3b"

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DUPDATE_BOARD_ID=${UPDATE_BOARD_ID} \
                 -DUPDATE_DIGEST_SEED=${UPDATE_DIGEST_SEED} -DUPDATE_DIGEST_ADDEND=${UPDATE_DIGEST_ADDEND}"
# On the build machine: the package tool alone.
EXTRA_OECMAKE:append:class-native = " -DUPDATE_BUILD_UPDATER=OFF"

PACKAGES =+ "${PN}-tools"
FILES:${PN} = "${sbindir}/update"
FILES:${PN}-tools = "${bindir}/update-pkg ${datadir}/bash-completion/completions/update-pkg"
FILES:${PN}-doc = "${mandir}/man8/update.8 ${mandir}/man1/update-pkg.1"

# The device tools the updater runs: busybox applets, and nandwrite and ubiupdatevol on
# NAND boards (the board's loadtools and flash_tool come with its BSP).
RDEPENDS:${PN} = "busybox"
RRECOMMENDS:${PN} = "mtd-utils mtd-utils-ubifs"

BBCLASSEXTEND = "native"
