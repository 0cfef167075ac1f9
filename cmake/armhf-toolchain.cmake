# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit ARM (hard float) with Debian's arm-linux-gnueabihf toolchain
# (crossbuild-essential-armhf) and the armhf development packages of libcurl, mbed TLS
# and Mini-XML installed through multiarch (see scripts/packages/armhf.txt):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# ctest in that tree runs the host unit tests under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(UPDATE_CROSS_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${UPDATE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_CROSS_TRIPLET}-g++)
set(CMAKE_STRIP ${UPDATE_CROSS_TRIPLET}-strip CACHE FILEPATH "strip of the target")

# Debian's multiarch layout: the toolchain's C library under /usr/<triplet>, target
# libraries in /usr/lib/<triplet>, headers in /usr/include/<triplet> and the shared
# /usr/include. CMAKE_LIBRARY_ARCHITECTURE makes find_library and find_path look in
# the <triplet> folders (never in the host's x86_64 ones); programs are the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (Mini-XML, libcurl) reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${UPDATE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The tests of this build run under qemu-user (ctest puts it in front of every test); a
# build without tests (-DBUILD_TESTING=OFF, a firmware build) does not need it. The
# emulator is set only when it is found: CMakeLists.txt stops a build with tests and
# without emulator. (The checks CMake compiles while configuring read this file too,
# without BUILD_TESTING.)
# The loader prefix is where qemu looks for the target's /lib/ld-linux-armhf.so.3 and
# libraries. The toolchain's own copy of the C library (/usr/<triplet>) is an older
# build than Debian's armhf libc6 that the multiarch dev packages bring (and whose
# libraries libcurl, mbed TLS and libstdc++ come from); the loader of one with the C
# library of the other crashes in pthread_create. So by default the whole run-time
# comes from Debian's multiarch packages: prefix / (the same files a Debian armhf
# system has). Set UPDATE_QEMU_LD_PREFIX to /usr/<triplet> where no armhf libc6 is
# installed.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  find_program(UPDATE_QEMU_ARM NAMES qemu-arm-static qemu-arm)
  if(UPDATE_QEMU_ARM)
    if(EXISTS /lib/ld-linux-armhf.so.3)
      set(UPDATE_QEMU_LD_PREFIX / CACHE PATH "Loader prefix (-L) of qemu-user")
    else()
      set(UPDATE_QEMU_LD_PREFIX /usr/${UPDATE_CROSS_TRIPLET} CACHE PATH "Loader prefix (-L) of qemu-user")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_QEMU_ARM} -L ${UPDATE_QEMU_LD_PREFIX})
  endif()
endif()
