# Sources of the product library from retrieval/: every .cpp here except the program entry.
file(GLOB _update_retrieval_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER _update_retrieval_sources EXCLUDE REGEX "/main\\.cpp$")
list(APPEND UPDATE_SOURCES ${_update_retrieval_sources})
