# Finds utf8proc and provides utf8proc::utf8proc.
# Tried in order: a CMake package (newer upstream releases and vcpkg's port), then
# pkg-config where there is one (Debian's libutf8proc-dev), then a plain search
# of the prefixes (the cross-built library, a Windows PC without pkg-config).
if(TARGET utf8proc::utf8proc)
  set(utf8proc_FOUND TRUE)
  return()
endif()

find_package(utf8proc CONFIG QUIET NO_MODULE)
if(NOT TARGET utf8proc::utf8proc)
  find_package(unofficial-utf8proc CONFIG QUIET)
  if(TARGET utf8proc)
    add_library(utf8proc::utf8proc ALIAS utf8proc)
  endif()
endif()

if(NOT TARGET utf8proc::utf8proc AND NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(UTF8PROC QUIET IMPORTED_TARGET libutf8proc)
    if(UTF8PROC_FOUND)
      add_library(utf8proc::utf8proc ALIAS PkgConfig::UTF8PROC)
    endif()
  endif()
endif()

if(NOT TARGET utf8proc::utf8proc)
  find_path(UTF8PROC_INCLUDE_DIR utf8proc.h)
  find_library(UTF8PROC_LIBRARY NAMES utf8proc utf8proc_static)
  if(UTF8PROC_INCLUDE_DIR AND UTF8PROC_LIBRARY)
    add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
    set_target_properties(utf8proc::utf8proc PROPERTIES
      IMPORTED_LOCATION "${UTF8PROC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${UTF8PROC_INCLUDE_DIR}")
    # On Windows the header declares its functions dllimport unless told the
    # library is static.
    if(WIN32 AND UTF8PROC_LIBRARY MATCHES "(\\.a|_static\\.lib)$")
      set_property(TARGET utf8proc::utf8proc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
    endif()
  endif()
endif()

include(FindPackageHandleStandardArgs)
if(TARGET utf8proc::utf8proc)
  set(_utf8proc_found_as TRUE)
endif()
find_package_handle_standard_args(utf8proc REQUIRED_VARS _utf8proc_found_as)
unset(_utf8proc_found_as)
