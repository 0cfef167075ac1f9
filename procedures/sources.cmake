# Sources of the product library from procedures/: every .cpp here except the program entry.
file(GLOB _update_procedures_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER _update_procedures_sources EXCLUDE REGEX "/main\\.cpp$")
list(APPEND UPDATE_SOURCES ${_update_procedures_sources})
