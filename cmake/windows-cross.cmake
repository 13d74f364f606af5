# The Windows build made on Linux: the folders holding the DLLs the programs
# need (the compiler's runtime, the cross-built libraries), and wine to run the
# tests and the programs the build runs.
if(NOT TARNWICK_WIN_PREFIX)
  message(FATAL_ERROR "TARNWICK_WIN_PREFIX is empty: run scripts/build-windows, or source "
                      "build/windows-cross/env.sh it wrote, before configuring windows-cross")
endif()
set(TARNWICK_WIN_DLL_DIRS)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_dir "${_dll}" DIRECTORY)
  get_filename_component(_dir "${_dir}" REALPATH)
  list(APPEND TARNWICK_WIN_DLL_DIRS "${_dir}")
endforeach()
foreach(p ${TARNWICK_WIN_PREFIX})
  if(IS_DIRECTORY "${p}/bin")
    list(APPEND TARNWICK_WIN_DLL_DIRS "${p}/bin")
  endif()
endforeach()
list(REMOVE_DUPLICATES TARNWICK_WIN_DLL_DIRS)
string(REPLACE ";" ":" _path "${TARNWICK_WIN_DLL_DIRS}")
# For scripts that run a built program by hand (scripts/lib/wine-run).
file(WRITE "${CMAKE_BINARY_DIR}/wine-dll-path.txt" "${_path}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env "TARNWICK_WIN_DLL_PATH=${_path}"
    ${PROJECT_SOURCE_DIR}/scripts/lib/wine-run)
