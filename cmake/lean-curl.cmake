# The lean libcurl of scripts/lean-curl (Linux): copied into the build tree,
# where every executable of the tree finds it first (its run path), and
# installed into the program's resource folder. The program opens libcurl when
# first needed by its soname, so without this it opens the system's.
set(TARNWICK_LEAN_CURL_DIR "" CACHE PATH "Folder holding a lean libcurl.so.4 (scripts/lean-curl)")
set(TARNWICK_LEAN_CURL_LIB "")
if(WIN32 OR NOT TARNWICK_LEAN_CURL_DIR)
  return()
endif()
if(NOT EXISTS ${TARNWICK_LEAN_CURL_DIR}/libcurl.so.4)
  message(FATAL_ERROR "TARNWICK_LEAN_CURL_DIR=${TARNWICK_LEAN_CURL_DIR} holds no libcurl.so.4")
endif()
file(REAL_PATH ${TARNWICK_LEAN_CURL_DIR}/libcurl.so.4 _lean_curl_file)
set(TARNWICK_LEAN_CURL_LIB ${CMAKE_BINARY_DIR}/lib/tarnwick/libcurl.so.4)
configure_file(${_lean_curl_file} ${TARNWICK_LEAN_CURL_LIB} COPYONLY)
list(APPEND CMAKE_BUILD_RPATH ${CMAKE_BINARY_DIR}/lib/tarnwick)
message(STATUS "libcurl: the lean one from ${TARNWICK_LEAN_CURL_DIR}")
