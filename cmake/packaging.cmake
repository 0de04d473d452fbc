# Debian packages, built with CPack from this build tree (`make package`):
#   velmora      the application, its desktop file, icons, AppStream metainfo and man page
#   velmora-sim  the virtual device and the control page it serves, with its man page
# Each install() rule names its component: "app" or "sim".

include(GNUInstallDirs)

# Packaging and installing take the build as it stands: `make package` builds first, and the
# package test runs on the tree `make test` has just built, without building anything itself
# (other builds may hold the tree at the time).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The release these packages describe; both dates change together at each release.
set(VELMORA_RELEASE_DATE 2026-12-14)
set(VELMORA_RELEASE_DATE_RFC2822 "Mon, 14 Dec 2026 00:00:00 +0000")
set(VELMORA_MAINTAINER "Velmora developers <velmora@esp32velmora.com>")

set(linux_dir ${PROJECT_SOURCE_DIR}/resources/linux)
set(pkg_dir ${CMAKE_BINARY_DIR}/package-files)

# Texts with the version and release filled in, then the compressed forms Debian expects of man
# pages and changelogs (gzip -n: no name or time stamp, so a rebuild gives the same bytes).
configure_file(${linux_dir}/velmora.1 ${pkg_dir}/velmora.1 @ONLY)
configure_file(${linux_dir}/velmora-sim.1 ${pkg_dir}/velmora-sim.1 @ONLY)
configure_file(${linux_dir}/changelog.in ${pkg_dir}/changelog @ONLY)
configure_file(${linux_dir}/com.esp32velmora.app.metainfo.xml
               ${pkg_dir}/com.esp32velmora.app.metainfo.xml @ONLY)
set(compressed)
foreach(file IN ITEMS velmora.1 velmora-sim.1 changelog)
  add_custom_command(
    OUTPUT ${pkg_dir}/${file}.gz
    COMMAND gzip -n -9 -c ${pkg_dir}/${file} > ${pkg_dir}/${file}.gz
    DEPENDS ${pkg_dir}/${file}
    VERBATIM)
  list(APPEND compressed ${pkg_dir}/${file}.gz)
endforeach()
add_custom_target(velmora_package_files ALL DEPENDS ${compressed})

# The application (its program, desktop file and icons are installed beside their targets).
install(FILES ${pkg_dir}/com.esp32velmora.app.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(FILES ${pkg_dir}/velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${linux_dir}/copyright ${pkg_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora COMPONENT app)

# The virtual device, with the page it serves where it looks for it (../share/velmora-sim).
install(TARGETS velmora-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES ${VELMORA_PAGE_HTML} DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora-sim COMPONENT sim)
install(FILES ${pkg_dir}/velmora-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
install(FILES ${linux_dir}/copyright ${pkg_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-sim COMPONENT sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR esp32velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL app sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian wants stripped programs (the debug information stays in the build tree) and plain
# permissions on every directory.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE velmora)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://esp32velmora.com/)
# The libraries each program links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_APP_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_APP_DESCRIPTION
    "ZELVAN Velmora - desktop control app (USB serial and WiFi)
The desktop control app of the ZELVAN Velmora, a small audio noise-removal
device. It connects to the device over its USB serial port or over WiFi and
shows its filter mode, noise-profile learning, one knob per parameter, the
live spectrum and the device's messages, and updates its firmware over USB.
.
Opening a serial port needs membership of the dialout group.")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME velmora-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "virtual ZELVAN Velmora device for demonstrations and labs
A program that behaves as a Velmora audio noise-removal device does at its
interfaces: the device's line protocol over a pseudo-terminal (its USB side)
and a WebSocket server (its WiFi side), spectra, noise-profile learning and
firmware updates, with fault injection for tests. Its HTTP server serves the
control page.")

# lintian (tests/package, which fails on any error or warning) finds neither on these packages.
# What it still notes, at the "information" level only:
#   hardening-no-bindnow, hardening-no-fortify-functions: the build uses the project's own flags,
#     not dpkg-buildflags;
#   binary-has-unneeded-section .comment: CPack strips without removing that section;
#   capitalization-error-in-description WiFi: the product's own spelling;
#   package-contains-documentation-outside-usr-share-doc (velmora-sim): the control page it
#     serves, which is HTML but no documentation.

include(CPack)
