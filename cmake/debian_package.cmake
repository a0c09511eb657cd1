# `cpack -G DEB` in the `app` build folder: a .deb of what `cmake --install` puts in place (the
# executable and its window program, the desktop entry, the icons, the bash completion). Its
# library dependencies are read from the programs by dpkg-shlibdeps; the keyring and the emoji
# font are services and data it uses at run time, so they are declared here.
set(CPACK_PACKAGE_NAME tarvel-runner-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vornako Reduri developers")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)  # the build keeps its debug information; the package does not
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnome-keyring | org.freedesktop.secrets, dbus-user-session | dbus-x11")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)
