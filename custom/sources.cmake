# Sources of the product library from custom/: every .cpp here except the program entry.
file(GLOB _update_custom_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER _update_custom_sources EXCLUDE REGEX "/main\\.cpp$")
list(APPEND UPDATE_SOURCES ${_update_custom_sources})
