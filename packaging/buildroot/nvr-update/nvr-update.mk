# SPDX-License-Identifier: Apache-2.0
################################################################################
#
# nvr-update
#
################################################################################

NVR_UPDATE_VERSION = 2.01
# The source tree: BR2_PACKAGE_NVR_UPDATE_SRCDIR, or the tree this folder lies in
# (packaging/buildroot/nvr-update). A copy of the folder in an external tree's package/
# names the sources with that option (or NVR_UPDATE_OVERRIDE_SRCDIR in local.mk).
NVR_UPDATE_SITE = $(or $(call qstrip,$(BR2_PACKAGE_NVR_UPDATE_SRCDIR)),$(NVR_UPDATE_PKGDIR)/../../..)
NVR_UPDATE_SITE_METHOD = local
NVR_UPDATE_LICENSE = Apache-2.0
NVR_UPDATE_LICENSE_FILES = LICENSE
NVR_UPDATE_DEPENDENCIES = libcurl mbedtls mxml

# The settings the target and the host package share: the devices and the tool that
# makes their packages must agree on them.
NVR_UPDATE_SETTINGS = \
	-DUPDATE_BOARD_ID=$(call qstrip,$(BR2_PACKAGE_NVR_UPDATE_BOARD_ID)) \
	-DUPDATE_DIGEST_SEED=$(call qstrip,$(BR2_PACKAGE_NVR_UPDATE_DIGEST_SEED)) \
	-DUPDATE_DIGEST_ADDEND=$(call qstrip,$(BR2_PACKAGE_NVR_UPDATE_DIGEST_ADDEND))

NVR_UPDATE_CONF_OPTS = \
	$(NVR_UPDATE_SETTINGS) \
	-DUPDATE_BUILD_UPDATER=ON \
	-DUPDATE_BUILD_TOOL=$(if $(BR2_PACKAGE_NVR_UPDATE_TOOL),ON,OFF)

# What the install puts on the target; the hook fails the build when one is missing.
NVR_UPDATE_TARGET_FILES = \
	/usr/sbin/update \
	/usr/share/man/man8/update.8 \
	$(if $(BR2_PACKAGE_NVR_UPDATE_TOOL),/usr/bin/update-pkg /usr/share/man/man1/update-pkg.1 \
		/usr/share/bash-completion/completions/update-pkg)

define NVR_UPDATE_CHECK_TARGET_FILES
	$(foreach f,$(NVR_UPDATE_TARGET_FILES),\
		test -f $(TARGET_DIR)$(f) || { echo "nvr-update: $(f) not installed"; exit 1; }$(sep))
endef
NVR_UPDATE_POST_INSTALL_TARGET_HOOKS += NVR_UPDATE_CHECK_TARGET_FILES

# The package tool alone on the build machine, with the target's settings.
HOST_NVR_UPDATE_DEPENDENCIES = host-mbedtls
HOST_NVR_UPDATE_CONF_OPTS = $(NVR_UPDATE_SETTINGS) -DUPDATE_BUILD_UPDATER=OFF -DUPDATE_BUILD_TOOL=ON

$(eval $(cmake-package))
$(eval $(host-cmake-package))
