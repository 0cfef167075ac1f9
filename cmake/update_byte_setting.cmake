# SPDX-License-Identifier: Apache-2.0
# update_check_byte_setting(NAME VALUE): stops with an error unless VALUE is one byte,
# 0 to 255, written in decimal or as 0x-hexadecimal. The value reaches C code as it is
# written, so a decimal with a leading zero (which C reads as octal) is refused too.
# Also runs in script mode: cmake -DNAME=... -DVALUE=... -P update_byte_setting.cmake
function(update_check_byte_setting name value)
  if(NOT value MATCHES "^(0|[1-9][0-9]*|0[xX][0-9a-fA-F]+)$")
    message(FATAL_ERROR "${name}=${value}: expected a number from 0 to 255 (decimal or 0x-hexadecimal)")
  endif()
  string(LENGTH "${value}" length)
  if(length GREATER 18)
    message(FATAL_ERROR "${name}=${value}: outside 0 to 255")
  endif()
  math(EXPR number "${value}")
  if(number GREATER 255 OR number LESS 0)
    message(FATAL_ERROR "${name}=${value}: outside 0 to 255")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NAME)
  update_check_byte_setting("${NAME}" "${VALUE}")
endif()
