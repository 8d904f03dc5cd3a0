# The Debian package (scripts/package): `cpack -G DEB` in a build configured with the prefix
# /usr. The dependencies come from dpkg-shlibdeps on the installed program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillet")
# Who answers for the package, in the control file and the changelog; give a real address for
# a package that leaves this machine (scripts/package reads QUILLET_PACKAGE_CONTACT).
set(QUILLET_PACKAGE_CONTACT "Quillet maintainers <quillet@localhost.localdomain>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${QUILLET_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The platform plugins and the translations are loaded at run time, not linked; the keyring is
# reached over D-Bus.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring | kwalletmanager, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop chat client for language models, in Russian
Quillet keeps several chats in a side pane and sends them to an OpenAI-style
chat-completions endpoint: the user's own proxy first, the service directly
with the user's key as the fallback. A search mode queries a web search
service (Google or SearXNG). The key is kept in the desktop keyring, the
chats in one file in the user's data folder.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# What Debian asks of every package: the copyright file and the changelog, compressed, in the
# package's documentation folder; a manual page for the program.
set(QUILLET_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillet)
install(FILES data/debian/copyright DESTINATION ${QUILLET_DOC_DIR})
configure_file(data/debian/changelog.in changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/quillet.1.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/data/quillet.1 > ${CMAKE_CURRENT_BINARY_DIR}/quillet.1.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog data/quillet.1
    VERBATIM)
add_custom_target(quillet_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/quillet.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${QUILLET_DOC_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The help page the program opens, also readable without it.
install(FILES data/help/index.html DESTINATION ${QUILLET_DOC_DIR}/help)
