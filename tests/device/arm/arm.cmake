# SPDX-License-Identifier: Apache-2.0
# The ARM board of the simulated device (README, "The ARM board"): every device scenario
# runs once more on an emulated 32-bit ARM board (qemu-system-arm -M virt, Debian's armmp
# kernel, the armhf build of the product and of the bench's programs), as device-arm.NAME.
# Included by tests/device/CMakeLists.txt before any scenario is registered.
#
#   DEVICE_ARM          ON when the ARM twins are registered
#   DEVICE_ARM_BINARY   build directory of the ARM board (device_root.cpio, uImage)
#   DEVICE_ARM_ROOTFS   its device root
#   DEVICE_ARM_DIR      the armmp kernel and the armhf packages (arm/prepare.sh)
#   DEVICE_ARM_BUILD    the armhf build of this source tree (its device programs only)
option(UPDATE_DEVICE_ARM "Run every device scenario on the emulated ARM board too" ON)
# "product" leaves the bench's and the servers' self-tests (tests/device/scenarios,
# tests/device/servers) to the x86-64 board: the ARM board then runs the product's
# scenarios and its own self-test.
set(UPDATE_DEVICE_ARM_SCOPE all CACHE STRING "Scenarios the ARM board runs: all or product")
set_property(CACHE UPDATE_DEVICE_ARM_SCOPE PROPERTY STRINGS all product)
set(DEVICE_ARM OFF)
set(DEVICE_ARM_BINARY ${CMAKE_CURRENT_BINARY_DIR}/arm)
set(DEVICE_ARM_ROOTFS ${DEVICE_ARM_BINARY}/device_root.cpio)
set(DEVICE_ARM_DIR ${DEVICE_ARM_BINARY}/board)
set(DEVICE_ARM_BUILD ${CMAKE_BINARY_DIR}/armhf-device)
set(DEVICE_ARM_TOOLCHAIN ${CMAKE_SOURCE_DIR}/cmake/armhf-toolchain.cmake)

if(UPDATE_DEVICE_PROGRAMS_ONLY)
  # In the armhf build: what the ARM device root takes from it, once every folder has
  # registered its programs.
  function(update_device_arm_programs)
    get_property(extra GLOBAL PROPERTY UPDATE_DEVICE_ROOTFS_DEPENDS)
    foreach(t device_init device_tool_double update update-pkg ${extra})
      if(TARGET ${t})
        add_dependencies(device_programs ${t})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL update_device_arm_programs)
elseif(UPDATE_DEVICE_ARM AND NOT DEVICE_MISSING)
  set(arm_missing)
  foreach(p qemu-system-arm mkimage arm-linux-gnueabihf-g++ arm-linux-gnueabihf-gcc-12 apt-get dpkg-deb)
    string(MAKE_C_IDENTIFIER "DEVICE_ARM_${p}" var)
    find_program(${var} ${p})
    if(NOT ${var})
      list(APPEND arm_missing ${p})
    endif()
  endforeach()
  if(NOT EXISTS ${DEVICE_ARM_TOOLCHAIN})
    list(APPEND arm_missing "the armhf toolchain file cmake/armhf-toolchain.cmake")
  endif()
  execute_process(COMMAND dpkg --print-foreign-architectures OUTPUT_VARIABLE arches ERROR_QUIET)
  if(NOT arches MATCHES "armhf")
    list(APPEND arm_missing "the armhf architecture in dpkg (scripts/setup.sh)")
  endif()
  if(arm_missing)
    message(WARNING "ARM board scenarios left out, missing: ${arm_missing} (run scripts/setup.sh)")
  else()
    set(DEVICE_ARM ON)
  endif()
endif()

# update_add_device_arm_twin(NAME ARM_ONLY TIMEOUT LABELS COMMAND...): device-arm.NAME, the
# scenario COMMAND (the x86-64 runner's, from update_add_device_scenario) on the ARM board.
# Its limits are twice the scenario's: the emulated ARM board may run slower.
function(update_add_device_arm_twin name arm_only timeout labels)
  if(UPDATE_DEVICE_ARM_SCOPE STREQUAL "product" AND NOT arm_only
     AND CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/device/(scenarios|servers)$")
    return()
  endif()
  set(cmd ${ARGN})
  list(FIND cmd --quiet head)
  math(EXPR head "${head} + 1")
  list(SUBLIST cmd ${head} -1 rest)
  math(EXPR arm_timeout "${timeout} * 2")
  add_test(NAME device-arm.${name}
           COMMAND ${DEVICE_DIR}/run_scenario.sh --rootfs ${DEVICE_ARM_ROOTFS}
                   --work ${DEVICE_WORK}/arm/${name} --timeout ${arm_timeout} --quiet
                   --arch arm --arm-dir ${DEVICE_ARM_DIR}
                   --gtest-map ${CMAKE_BINARY_DIR}=${DEVICE_ARM_BUILD} ${rest})
  math(EXPR limit "${arm_timeout} + 30")
  set_tests_properties(device-arm.${name} PROPERTIES LABELS "device;device-arm;${labels}"
                       TIMEOUT ${limit} COST ${arm_timeout})
endfunction()
