# Cross toolchain for Windows x64 with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). The prefix of the cross-built libraries comes
# from TARNWICK_WIN_PREFIX (environment or cache).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix)
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix)

if(NOT TARNWICK_WIN_PREFIX AND DEFINED ENV{TARNWICK_WIN_PREFIX})
  set(TARNWICK_WIN_PREFIX "$ENV{TARNWICK_WIN_PREFIX}")
endif()
set(TARNWICK_WIN_PREFIX "${TARNWICK_WIN_PREFIX}" CACHE PATH "Prefix of the cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(TARNWICK_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_WIN_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${TARNWICK_WIN_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's tools (moc, uic, rcc) run on the build machine.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt CMake folder")
endif()
