# The Debian package (scripts/package): CPack's DEB generator over the install rules of host/
# (the program, its menu entry, its icons in the hicolor theme; the page is inside the program).
# Depends is computed by dpkg-shlibdeps from what the program links; the platform settings are
# the build's (the README's cache variables), never the package's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary-drive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessary")
set(CPACK_PACKAGE_CONTACT "${TESSARY_SUPPORT_EMAIL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps Tessary boxes in step with folders on this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessary Drive keeps one local folder per chosen box of the Tessary collaboration platform in
step with the platform, both ways. It lives in the tray and starts with the session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessary <${TESSARY_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not name: the authorities for TLS and the bus the tray, the credential
# store and the keep-awake request speak over.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, dbus-user-session | dbus-x11, fuse3")
# Without a Secret Service the program runs but cannot keep the user signed in; without a
# colour emoji font the page's emoji (🎉, 💿, 🛡) draw as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack installs what is built (scripts/package builds first; the package test runs after the
# build): without this, its "preinstall" step would build every test and benchmark too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Only the program's own install rules.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
