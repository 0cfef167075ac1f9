# SPDX-License-Identifier: Apache-2.0
################################################################################
#
# nvr-update
#
################################################################################

NVR_UPDATE_VERSION = 2.01
# The source tree this folder is part of (packaging/buildroot/nvr-update). In a copy of
# the folder in an external tree, name the tree with NVR_UPDATE_OVERRIDE_SRCDIR in
# local.mk, or point these two lines at a release archive.
NVR_UPDATE_SITE = $(NVR_UPDATE_PKGDIR)/../../..
NVR_UPDATE_SITE_METHOD = local
NVR_UPDATE_LICENSE = Apache-2.0
NVR_UPDATE_LICENSE_FILES = LICENSE
NVR_UPDATE_DEPENDENCIES = host-pkgconf libcurl mbedtls mxml

NVR_UPDATE_CONF_OPTS = \
	-DUPDATE_BOARD_ID=$(call qstrip,$(BR2_PACKAGE_NVR_UPDATE_BOARD_ID)) \
	-DUPDATE_BUILD_UPDATER=ON \
	-DUPDATE_BUILD_TOOL=$(if $(BR2_PACKAGE_NVR_UPDATE_TOOL),ON,OFF)

# What the install puts on the target; the hook fails the build when one is missing.
NVR_UPDATE_TARGET_FILES = \
	/usr/sbin/update \
	/usr/share/man/man8/update.8 \
	$(if $(BR2_PACKAGE_NVR_UPDATE_TOOL),/usr/bin/update-pkg /usr/share/man/man1/update-pkg.1)

define NVR_UPDATE_CHECK_TARGET_FILES
	$(foreach f,$(NVR_UPDATE_TARGET_FILES),\
		test -f $(TARGET_DIR)$(f) || { echo "nvr-update: $(f) not installed"; exit 1; }$(sep))
endef
NVR_UPDATE_POST_INSTALL_TARGET_HOOKS += NVR_UPDATE_CHECK_TARGET_FILES

# The package tool alone on the build machine.
HOST_NVR_UPDATE_DEPENDENCIES = host-mbedtls
HOST_NVR_UPDATE_CONF_OPTS = -DUPDATE_BUILD_UPDATER=OFF -DUPDATE_BUILD_TOOL=ON

$(eval $(cmake-package))
$(eval $(host-cmake-package))
