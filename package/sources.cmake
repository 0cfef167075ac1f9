# Sources of the product library from package/: every .cpp here except the program entry.
file(GLOB _update_package_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER _update_package_sources EXCLUDE REGEX "/main\\.cpp$")
list(APPEND UPDATE_SOURCES ${_update_package_sources})
