# `cpack -G DEB` in a build folder: a .deb of what `cmake --install` puts in place (the executable
# and its window program, the desktop entry, the metainfo and its screenshots, the icons, the
# manual page, the bash completion), with the Debian changelog and copyright file a package
# carries. Its library dependencies are read from the programs by dpkg-shlibdeps; the keyring and
# the emoji font are services and data it uses at run time, so they are declared here.
# scripts/check-package proves it on a clean Debian 12 root.
set(CPACK_PACKAGE_NAME tarvel-runner-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Vornako Reduri runs the board service's agent program on this machine and
keeps it running: one long-lived agent per runtime (a connection profile for
the board), relaunched with back-off when it dies, with its live output, its
readiness checks and its secrets in the desktop keyring. It lives in the tray,
and the same program controls it from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vornako Reduri developers <developers@tarvel.io>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)  # the build keeps its debug information; the package does not
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnome-keyring | org.freedesktop.secrets, dbus-user-session | dbus-x11")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)

set(REDURI_PACKAGE_DOC ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(data/debian/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz COMMAND sh -c "gzip -9n < changelog > changelog.gz" DEPENDS changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz data/debian/copyright DESTINATION ${REDURI_PACKAGE_DOC})
