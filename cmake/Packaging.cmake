# The Debian package: `cpack -G DEB` in the build folder, after building.
# It holds what `cmake --install` puts in place: the two programs, the
# desktop entry, the icons, the two manual pages and the copyright file.

include(GNUInstallDirs)

# Where Debian looks for a package's copyright (machine-readable format).
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-flash)

set(CPACK_PACKAGE_NAME "orvane-flash")
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flash update utility for Halvex Orvane radios")
set(CPACK_PACKAGE_DESCRIPTION
    "Updates or verifies the firmware of a Halvex Orvane radio from a .ruf update file, over a serial port or UDP. orvane-flash is the desktop program; orvane-flash-cli runs an update, a verify or a pre-flight check of a file without a window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "orvane-flash")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR "DEB")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Halvex Orvane flash utility maintainers <flash-utility@halvex.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "hamradio")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Serial ports belong to group dialout; the package only says so (README),
# it changes no group membership itself.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "udev")

# The libraries the programs link against decide the dependencies where
# dpkg-shlibdeps can work them out; otherwise they are named by hand.
# (CPack also needs `file` to find the programs among the installed files.)
find_program(ORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ORVANE_FILE_COMMAND file)
if(ORVANE_DPKG_SHLIBDEPS AND ORVANE_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(ORVANE_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6, libqt6gui6, libqt6core6, libstdc++6, libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libstdc++6, libc6")
endif()

include(CPack)
