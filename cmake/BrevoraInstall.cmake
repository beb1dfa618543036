# The installed layout: programs in bin/, the relay's systemd units, man pages
# and bash completion. The kelm3.so stand-in of the tests is never installed;
# the maker's library goes into /usr/lib/brevora/, where the program looks for it.
include(GNUInstallDirs)

set(BREVORA_SYSTEMD_UNIT_DIR "/lib/systemd/system"
  CACHE PATH "Where the relay's systemd units are installed")

# The service's description is the default of the service description setting,
# kept in one place: the settings source.
file(READ ${CMAKE_SOURCE_DIR}/foundation/qs_ini.cpp BREVORA_QS_INI_SOURCE)
string(REGEX MATCH "kServiceSettingsKey, \"Description\",[ \t\r\n]*\"([^\"]+)\""
  BREVORA_SERVICE_DESCRIPTION_MATCH "${BREVORA_QS_INI_SOURCE}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "The service description's default was not found in foundation/qs_ini.cpp")
endif()
set(BREVORA_SERVICE_DESCRIPTION "${CMAKE_MATCH_1}")
set(BREVORA_INSTALLED_PROGRAM "${CMAKE_INSTALL_FULL_BINDIR}/brevora")

# ---------------------------------------------------------------- programs
install(TARGETS brevora activation-service-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brevora-config)
  install(TARGETS brevora-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---------------------------------------------------------------- the demo's servers
# "brevora demo" finds the local test servers in ../share/brevora/demo/servers beside the
# program; the packages they need are suggested (BrevoraPackage.cmake).
set(BREVORA_DEMO_SERVERS_SOURCE ${CMAKE_SOURCE_DIR}/tests/servers)
install(FILES
  ${BREVORA_DEMO_SERVERS_SOURCE}/servers.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/smtp_server.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/ftp_server.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/stall_server.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/brevora/demo/servers)
install(DIRECTORY ${BREVORA_DEMO_SERVERS_SOURCE}/dovecot
  DESTINATION ${CMAKE_INSTALL_DATADIR}/brevora/demo/servers)

# ---------------------------------------------------------------- systemd units
set(BREVORA_UNIT_FOLDER ${CMAKE_BINARY_DIR}/systemd)
foreach(unit brevora-relay.service brevora-relay-once.service)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/${unit}.in ${BREVORA_UNIT_FOLDER}/${unit}
    @ONLY)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/brevora-relay-once.timer
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.timer COPYONLY)
install(FILES
  ${BREVORA_UNIT_FOLDER}/brevora-relay.service
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.service
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.timer
  DESTINATION ${BREVORA_SYSTEMD_UNIT_DIR})

# ---------------------------------------------------------------- man pages
# Installed compressed, as Debian keeps them.
set(BREVORA_MAN_PAGES brevora activation-service-emulator)
if(TARGET brevora-config)
  list(APPEND BREVORA_MAN_PAGES brevora-config)
endif()
set(BREVORA_COMPRESSED_MAN_PAGES)
foreach(page ${BREVORA_MAN_PAGES})
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND BREVORA_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${BREVORA_COMPRESSED_MAN_PAGES})
install(FILES ${BREVORA_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---------------------------------------------------------------- bash completion
install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/brevora
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

include(${CMAKE_CURRENT_LIST_DIR}/BrevoraPackage.cmake)
