# Install-time script of the cross build: lays out the program folder as
# windeployqt would (windeployqt itself is a Windows program and, in Qt 6.4, not
# part of qtbase). Inputs: TARNWICK_DEPLOY_DIR (the folder holding tarnwick.exe),
# TARNWICK_QT_PREFIX, TARNWICK_DLL_DIRS (folders searched for DLLs), TARNWICK_OBJDUMP.
#
# windeployqt's rules for a Widgets program: the Qt libraries it imports, the
# platform plugin, the style plugin, the image-format and icon-engine plugins,
# and for Qt Network its TLS and network-information plugins; no translations,
# no D3D compiler. The DLLs those import in turn (the compiler's runtime,
# libcurl) go beside them. Windows' own DLLs are found nowhere here and stay out.
cmake_policy(VERSION 3.25)
set(_dir "${TARNWICK_DEPLOY_DIR}")
set(_plugins "${TARNWICK_QT_PREFIX}/plugins")

# Every DLL of the search folders by its lower-case name (Windows matches names
# without regard to case; this file system does not).
foreach(d ${TARNWICK_DLL_DIRS})
  file(GLOB _dlls "${d}/*.dll" "${d}/*.DLL")
  foreach(f ${_dlls})
    get_filename_component(_n "${f}" NAME)
    string(TOLOWER "${_n}" _n)
    if(NOT DEFINED _where_${_n})
      set(_where_${_n} "${f}")
    endif()
  endforeach()
endforeach()

set(_queue "${_dir}/tarnwick.exe")
macro(_plugin type pattern)
  file(GLOB _found "${_plugins}/${type}/${pattern}")
  foreach(f ${_found})
    file(INSTALL "${f}" DESTINATION "${_dir}/${type}")
    get_filename_component(_n "${f}" NAME)
    list(APPEND _queue "${_dir}/${type}/${_n}")
  endforeach()
endmacro()
_plugin(platforms qwindows.dll)
_plugin(styles "*.dll")
_plugin(imageformats "*.dll")
_plugin(iconengines "*.dll")

set(_done)
set(_network_plugins OFF)
while(_queue)
  list(POP_FRONT _queue _f)
  if(_f IN_LIST _done)
    continue()
  endif()
  list(APPEND _done "${_f}")
  execute_process(COMMAND "${TARNWICK_OBJDUMP}" -p "${_f}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot read the imports of ${_f}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" _imports "${_out}")
  foreach(_i ${_imports})
    string(REGEX REPLACE "^DLL Name: " "" _name "${_i}")
    string(STRIP "${_name}" _name)
    string(TOLOWER "${_name}" _lc)
    if(DEFINED _where_${_lc})
      get_filename_component(_n "${_where_${_lc}}" NAME)
      if(NOT EXISTS "${_dir}/${_n}")
        file(INSTALL "${_where_${_lc}}" DESTINATION "${_dir}" FOLLOW_SYMLINK_CHAIN)
      endif()
      list(APPEND _queue "${_dir}/${_n}")
      if(_lc STREQUAL "qt6network.dll" AND NOT _network_plugins)
        set(_network_plugins ON)
        _plugin(tls "*.dll")
        _plugin(networkinformation "*.dll")
      endif()
    endif()
  endforeach()
endwhile()
list(LENGTH _done _count)
message(STATUS "Program folder laid out: ${_dir} (${_count} files read)")
