# SPDX-License-Identifier: Apache-2.0
# The outside libraries, each in either of its supported generations:
#   mbed TLS 2.28 or 3.6 (UPDATE_MBEDTLS_GENERATION: auto, 2 or 3)
#   Mini-XML 3 or 4      (UPDATE_MXML_GENERATION: auto, 3 or 4)
# and libcurl. Everything is found through CMake's standard search: CMAKE_PREFIX_PATH,
# CMAKE_FIND_ROOT_PATH (a cross build's staging directory) and the directories that
# pkg-config reports (PKG_CONFIG_PATH), all of them ahead of the system's directories, so
# a copy installed there wins over the distribution's. With "auto" the generation is the
# one of the first header found; a number insists on that generation (a search for a
# header only it has) and fails when it is not there.
# Sets the targets update::mbedcrypto and update::mxml, and UPDATE_MBEDTLS_VERSION,
# UPDATE_MXML_VERSION. The cached search results are not named UPDATE_*: the ARM board's
# build of tests/device takes every UPDATE_* setting over, and these paths are this
# build's target's.

find_package(PkgConfig QUIET)

# The first "#define NAME value" of NAME in the files, or "" when none has it.
function(update_header_define out name)
  foreach(file ${ARGN})
    if(EXISTS ${file})
      file(STRINGS ${file} lines REGEX "^#[ \t]*define[ \t]+${name}[ \t]+")
      foreach(line ${lines})
        if(line MATCHES "^#[ \t]*define[ \t]+${name}[ \t]+\"?([^\" \t/]+)")
          set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Include and library directories pkg-config reports for module, as search hints.
function(update_pkg_hints prefix module)
  set(${prefix}_INCLUDE_HINTS "" PARENT_SCOPE)
  set(${prefix}_LIBRARY_HINTS "" PARENT_SCOPE)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix}_PC QUIET ${module})
    if(${prefix}_PC_FOUND)
      set(${prefix}_INCLUDE_HINTS ${${prefix}_PC_INCLUDE_DIRS} ${${prefix}_PC_INCLUDEDIR} PARENT_SCOPE)
      set(${prefix}_LIBRARY_HINTS ${${prefix}_PC_LIBRARY_DIRS} ${${prefix}_PC_LIBDIR} PARENT_SCOPE)
      set(${prefix}_PC_VERSION ${${prefix}_PC_VERSION} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Library directories next to an include directory (PREFIX/include[/sub] -> PREFIX/lib...).
function(update_library_hints out include_dir)
  get_filename_component(up1 ${include_dir} DIRECTORY)
  get_filename_component(up2 ${up1} DIRECTORY)
  set(hints)
  foreach(prefix ${up1} ${up2})
    list(APPEND hints ${prefix}/lib ${prefix}/lib64)
    if(CMAKE_LIBRARY_ARCHITECTURE)
      list(APPEND hints ${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    endif()
  endforeach()
  set(${out} ${hints} PARENT_SCOPE)
endfunction()

# The cache setting NAME that chooses the generation of LIBRARY: auto or one of the
# generations given; its checked value in OUT.
function(update_generation out name library)
  string(JOIN ", " choices ${ARGN})
  set(${name} auto CACHE STRING "${library} generation: auto (the first found) or one of ${choices}")
  set_property(CACHE ${name} PROPERTY STRINGS auto ${ARGN})
  set(gen ${${name}})
  if(NOT gen STREQUAL "auto" AND NOT gen IN_LIST ARGN)
    message(FATAL_ERROR "${name}=${gen}: expected auto or one of ${choices}")
  endif()
  set(${out} ${gen} PARENT_SCOPE)
endfunction()

# The imported target TARGET of the library NAMES belonging to the headers in INCLUDE_DIR:
# the library of that installation first (beside it, or where HINTS say), then wherever
# the search finds one; the result cached in VAR.
#   update_import_library(TARGET VAR LABEL INCLUDE_DIR NAMES name... [HINTS dir...] [LINK lib...])
function(update_import_library target var label include_dir)
  cmake_parse_arguments(arg "" "" "NAMES;HINTS;LINK" ${ARGN})
  update_library_hints(lib_hints ${include_dir})
  find_library(${var} NAMES ${arg_NAMES} HINTS ${lib_hints} ${arg_HINTS} NO_DEFAULT_PATH)
  find_library(${var} NAMES ${arg_NAMES})
  mark_as_advanced(${var})
  if(NOT ${var})
    message(FATAL_ERROR "the library of ${label} (${include_dir}) not found")
  endif()
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}} INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
  if(arg_LINK)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${arg_LINK})
  endif()
  message(STATUS "${label}: ${include_dir}, ${${var}}")
endfunction()

function(update_find_mbedtls)
  update_generation(gen UPDATE_MBEDTLS_GENERATION "mbed TLS" 2 3)
  # mbedtls/config.h is 2.x only, mbedtls/build_info.h 3.x only, version.h in both.
  set(probe_auto mbedtls/version.h)
  set(probe_2 mbedtls/config.h)
  set(probe_3 mbedtls/build_info.h)
  set(probe ${probe_${gen}})
  update_pkg_hints(MBEDCRYPTO mbedcrypto)
  find_path(MBEDTLS_INCLUDE_DIR_${gen} NAMES ${probe} HINTS ${MBEDCRYPTO_INCLUDE_HINTS})
  set(include_dir ${MBEDTLS_INCLUDE_DIR_${gen}})
  if(NOT include_dir)
    message(FATAL_ERROR "mbed TLS (${probe}, generation ${gen}) not found: install libmbedtls-dev or "
                        "give its prefix in CMAKE_PREFIX_PATH")
  endif()
  update_header_define(version MBEDTLS_VERSION_STRING ${include_dir}/mbedtls/build_info.h
                       ${include_dir}/mbedtls/version.h)
  if(NOT version MATCHES "^(2\\.28|3\\.6)\\.")
    message(FATAL_ERROR "mbed TLS ${version} in ${include_dir}: the supported generations are 2.28 and 3.6")
  endif()
  update_import_library(update::mbedcrypto MBEDCRYPTO_LIBRARY_${gen} "mbed TLS ${version}" ${include_dir}
                        NAMES mbedcrypto HINTS ${MBEDCRYPTO_LIBRARY_HINTS})
  mark_as_advanced(MBEDTLS_INCLUDE_DIR_${gen})
  set(UPDATE_MBEDTLS_VERSION ${version} PARENT_SCOPE)
endfunction()

function(update_find_mxml)
  update_generation(gen UPDATE_MXML_GENERATION "Mini-XML" 3 4)
  # Generation 4 installs its header as libmxml4/mxml.h, its library as libmxml4 and its
  # pkg-config module as mxml4; generation 3 as mxml.h, libmxml, mxml.
  update_pkg_hints(MXML4 mxml4)
  update_pkg_hints(MXML3 mxml)
  set(suffixes_auto libmxml4)
  set(suffixes_4 libmxml4)
  set(hints_auto ${MXML4_INCLUDE_HINTS} ${MXML3_INCLUDE_HINTS})
  set(hints_3 ${MXML3_INCLUDE_HINTS})
  set(hints_4 ${MXML4_INCLUDE_HINTS})
  find_path(MXML_INCLUDE_DIR_${gen} NAMES mxml.h PATH_SUFFIXES ${suffixes_${gen}} HINTS ${hints_${gen}})
  set(include_dir ${MXML_INCLUDE_DIR_${gen}})
  if(NOT include_dir)
    message(FATAL_ERROR "Mini-XML (mxml.h, generation ${gen}) not found: install libmxml-dev or "
                        "give its prefix in CMAKE_PREFIX_PATH")
  endif()
  update_header_define(major MXML_MAJOR_VERSION ${include_dir}/mxml.h)
  update_header_define(minor MXML_MINOR_VERSION ${include_dir}/mxml.h)
  if(NOT major MATCHES "^[34]$" OR (NOT gen STREQUAL "auto" AND NOT major STREQUAL gen))
    message(FATAL_ERROR "Mini-XML ${major}.${minor} in ${include_dir}: expected generation "
                        "${gen} (the supported generations are 3 and 4)")
  endif()
  # The header's minor number is not always kept up to date: the module's version, when
  # pkg-config has the same generation, names the release.
  set(pc MXML${major})
  set(names_3 mxml)
  set(names_4 mxml4)
  set(release ${major}.${minor})
  if(${pc}_PC_VERSION MATCHES "^${major}\\.")
    set(release ${${pc}_PC_VERSION})
  endif()
  # Threads::Threads: found by the caller (CMakeLists.txt).
  update_import_library(update::mxml MXML_LIBRARY_${gen} "Mini-XML ${release}" ${include_dir}
                        NAMES ${names_${major}} HINTS ${${pc}_LIBRARY_HINTS} LINK Threads::Threads)
  mark_as_advanced(MXML_INCLUDE_DIR_${gen})
  set(UPDATE_MXML_VERSION ${release} PARENT_SCOPE)
endfunction()
