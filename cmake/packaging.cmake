# Installed layout: the program with its resource folder _internal/ beside it,
# as the program looks for it next to the executable. On Linux the folder goes
# under /opt with a launcher on the PATH and a desktop entry; on Windows the
# folder is the program's own.
if(TARNWICK_CORE_ONLY)
  return()
endif()

set(_res ${PROJECT_SOURCE_DIR}/app/resources)
if(WIN32)
  set(TARNWICK_INSTALL_DIR .)
else()
  set(TARNWICK_INSTALL_DIR opt/tarnwick-divovu)
endif()

install(TARGETS tarnwick RUNTIME DESTINATION ${TARNWICK_INSTALL_DIR} COMPONENT program)
if(TARNWICK_LEAN_CURL_LIB)
  install(FILES ${TARNWICK_LEAN_CURL_LIB} DESTINATION ${TARNWICK_INSTALL_DIR}/_internal COMPONENT program)
endif()
# Only what the program reads at run time; the style sheet and icons are compiled in.
install(FILES ${_res}/tarnwick.ico DESTINATION ${TARNWICK_INSTALL_DIR}/_internal COMPONENT program)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Built on Linux: windeployqt's rules applied by a script of our own.
  install(CODE "
    set(TARNWICK_DEPLOY_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(TARNWICK_QT_PREFIX \"${QT6_INSTALL_PREFIX}\")
    set(TARNWICK_DLL_DIRS \"${TARNWICK_WIN_DLL_DIRS}\")
    set(TARNWICK_OBJDUMP \"${CMAKE_OBJDUMP}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/windows-deploy.cmake\")" COMPONENT program)
elseif(WIN32)
  # windeployqt collects the Qt libraries and plugins beside the executable: Qt's
  # own target where Qt defines one (6.5 and later), else the program in Qt's
  # tool folder (vcpkg: <installed>/tools/Qt6/bin; Qt's installer: <prefix>/bin).
  if(TARGET Qt6::windeployqt)
    set(WINDEPLOYQT $<TARGET_FILE:Qt6::windeployqt>)
  else()
    find_program(WINDEPLOYQT windeployqt
      HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} ${Qt6_DIR}/../../tools/Qt6/bin
            ${Qt6_DIR}/../../../tools/Qt6/bin ${Qt6_DIR}/../../../bin
      NO_CACHE)
    if(NOT WINDEPLOYQT)
      message(FATAL_ERROR "windeployqt not found beside Qt (${Qt6_DIR}): without it the program "
                          "folder would have no Qt libraries. Install Qt's tools (vcpkg: qtbase "
                          "brings windeployqt under tools/Qt6/bin).")
    endif()
  endif()
  install(CODE "execute_process(COMMAND \"${WINDEPLOYQT}\" --no-translations --no-system-d3d-compiler
                  --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/tarnwick.exe\"
                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT program)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarnwick-divovu.desktop
          DESTINATION usr/share/applications COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarnwick-divovu.png
          DESTINATION usr/share/icons/hicolor/256x256/apps COMPONENT program)
  # A relative link, so the package can be unpacked anywhere for a check.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin\")
                file(CREATE_LINK ../../${TARNWICK_INSTALL_DIR}/tarnwick
                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin/tarnwick-divovu\" SYMBOLIC)"
          COMPONENT program)
endif()

set(CPACK_PACKAGE_NAME tarnwick-divovu)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Weighbridge CSV import, waste transfer notes and DWT submission")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tarnwick Divovu")
set(CPACK_PACKAGE_EXECUTABLES tarnwick "Tarnwick Divovu")
set(CPACK_MONOLITHIC_INSTALL ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP;NSIS)
  set(CPACK_PACKAGE_FILE_NAME "Tarnwick Divovu-${CPACK_PACKAGE_VERSION}-win64")
  set(CPACK_NSIS_DISPLAY_NAME "Tarnwick Divovu")
  # A 64-bit installer for a 64-bit program: it installs under Program Files
  # (not Program Files (x86)) and runs where only 64-bit Windows programs do.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON ${_res}/tarnwick.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME tarnwick.exe)
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Tarnwick Divovu.lnk' '$INSTDIR\\\\tarnwick.exe' '' '$INSTDIR\\\\_internal\\\\tarnwick.ico'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$START_MENU\\\\Tarnwick Divovu.lnk'")
else()
  set(CPACK_GENERATOR DEB)
  # Paths above are relative to the file system root: /opt/..., /usr/bin, /usr/share.
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick <support@tarnwick.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The libraries the executable links, found by dpkg-shlibdeps, and what it
  # loads at run time, which dpkg-shlibdeps cannot see: the SVG image format
  # that draws the style sheet's arrows and ticks, and the libraries opened when
  # first needed (util/shared_library.h): libcurl, libsecret, libcrypto.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # With the lean libcurl inside, dpkg-shlibdeps finds what it links.
  if(TARNWICK_LEAN_CURL_LIB)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, libsecret-1-0, libssl3")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, libcurl4 (>= 7.88), libsecret-1-0, libssl3")
  endif()
endif()
include(CPack)
