# Install-time script of the cross build: lays out the program folder as
# windeployqt would (windeployqt itself is a Windows program and, in Qt 6.4, not
# part of qtbase). Inputs: TARNWICK_DEPLOY_DIR (the folder holding tarnwick.exe),
# TARNWICK_QT_PREFIX, TARNWICK_DLL_DIRS (folders searched for DLLs), TARNWICK_OBJDUMP.
#
# windeployqt's rules for a Widgets program: the Qt libraries it imports, the
# platform plugin, the style plugin, the image-format and icon-engine plugins,
# and for Qt Network its TLS and network-information plugins; no translations,
# no D3D compiler. The compiler's runtime DLLs (libstdc++, libgcc, winpthread) go
# beside them, as the program needs them too.
set(_dir "${TARNWICK_DEPLOY_DIR}")
set(_plugins "${TARNWICK_QT_PREFIX}/plugins")

set(_copied)
macro(_plugin type pattern)
  file(GLOB _found "${_plugins}/${type}/${pattern}")
  foreach(f ${_found})
    file(INSTALL "${f}" DESTINATION "${_dir}/${type}")
    get_filename_component(_n "${f}" NAME)
    list(APPEND _copied "${_dir}/${type}/${_n}")
  endforeach()
endmacro()
_plugin(platforms qwindows.dll)
_plugin(styles "*.dll")
_plugin(imageformats "*.dll")
_plugin(iconengines "*.dll")

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TARNWICK_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${_dir}/tarnwick.exe"
  LIBRARIES ${_copied}
  DIRECTORIES ${TARNWICK_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR _resolved
  UNRESOLVED_DEPENDENCIES_VAR _system)
list(FILTER _resolved INCLUDE REGEX "\\.[dD][lL][lL]$")
file(INSTALL ${_resolved} DESTINATION "${_dir}" FOLLOW_SYMLINK_CHAIN)

foreach(f ${_resolved})
  if(f MATCHES "Qt6Network\\.dll$")
    _plugin(tls "*.dll")
    _plugin(networkinformation "*.dll")
  endif()
endforeach()
# The Windows DLLs (kernel32, user32 ...) are not in the folder by design;
# scripts/check-windows-dlls checks what is left.
message(STATUS "Program folder laid out: ${_dir} (${_system})")
