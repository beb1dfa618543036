# The Debian package, made by CPack from the install rules of BrevoraInstall.cmake:
#   cmake --preset package && cmake --build --preset package --target package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevora)
set(CPACK_PACKAGE_VENDOR "${BREVORA_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "E-mail activation relay: configurator, command line and service")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads the mailbox that protected software sends its activation requests to, asks the\n"
  "activation service for the unlock keys and mails them back in the requester's language.\n"
  "Holds the command line (brevora), the relay service and its systemd units, the\n"
  "configurator window when it is built, and a local stand-in for the activation service.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Brevora developers <brevora@example.org>")
set(CPACK_STRIP_FILES ON)
# The package puts the programs where the units look for them (the units are made with
# this build's install prefix; the package preset's is /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What "brevora demo" starts: the local mail servers.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "dovecot-core, dovecot-imapd, dovecot-pop3d, python3, python3-aiosmtpd, python3-pyftpdlib, openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
