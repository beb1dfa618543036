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
install(TARGETS brevora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brevora-config)
  install(TARGETS brevora-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The emulator is installed under a name that says whose it is; the build folder keeps the
# short name the tests use.
set(BREVORA_INSTALLED_EMULATOR brevora-activation-emulator)
install(PROGRAMS $<TARGET_FILE:activation-service-emulator>
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${BREVORA_INSTALLED_EMULATOR})
# The stand-in OAuth 2.0 token endpoint likewise ("brevora demo --oauth").
set(BREVORA_INSTALLED_TOKEN_ENDPOINT brevora-oauth-token-endpoint)
install(PROGRAMS $<TARGET_FILE:oauth-token-endpoint>
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${BREVORA_INSTALLED_TOKEN_ENDPOINT})

# ---------------------------------------------------------------- the demo's servers
# "brevora demo" finds the local test servers in ../share/brevora/demo/servers beside the
# program; the packages they need are suggested (debian/control).
set(BREVORA_DEMO_SERVERS_SOURCE ${CMAKE_SOURCE_DIR}/tests/servers)
install(PROGRAMS
  ${BREVORA_DEMO_SERVERS_SOURCE}/servers.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/smtp_server.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/ftp_server.py
  ${BREVORA_DEMO_SERVERS_SOURCE}/stall_server.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/brevora/demo/servers)
install(DIRECTORY ${BREVORA_DEMO_SERVERS_SOURCE}/dovecot
  DESTINATION ${CMAKE_INSTALL_DATADIR}/brevora/demo/servers)

# ---------------------------------------------------------------- systemd units
set(BREVORA_UNIT_FOLDER ${CMAKE_BINARY_DIR}/systemd)
# The relay, and the template of one shard of it (brevora-relay@K-N.service),
# from one file: they differ in the shard argument and what they exclude.
set(BREVORA_RELAY_DESCRIPTION_SUFFIX "")
set(BREVORA_RELAY_SHARD_ARGUMENTS "")
set(BREVORA_RELAY_CONFLICTS "brevora-relay-once.timer brevora-relay-once.service")
foreach(unit brevora-relay.service brevora-relay-once.service)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/${unit}.in ${BREVORA_UNIT_FOLDER}/${unit}
    @ONLY)
endforeach()
set(BREVORA_RELAY_DESCRIPTION_SUFFIX " (shard %i)")
set(BREVORA_RELAY_SHARD_ARGUMENTS " --shard %i")
set(BREVORA_RELAY_CONFLICTS
  "brevora-relay.service brevora-relay-once.timer brevora-relay-once.service")
configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/brevora-relay.service.in
  ${BREVORA_UNIT_FOLDER}/brevora-relay@.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/brevora-relay-once.timer
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.timer COPYONLY)
install(FILES
  ${BREVORA_UNIT_FOLDER}/brevora-relay.service
  ${BREVORA_UNIT_FOLDER}/brevora-relay@.service
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.service
  ${BREVORA_UNIT_FOLDER}/brevora-relay-once.timer
  DESTINATION ${BREVORA_SYSTEMD_UNIT_DIR})

# ---------------------------------------------------------------- man pages
# Installed as they are; the packaging compresses them. The emulator's page names
# the program by its installed name.
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/brevora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET brevora-config)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/brevora-config.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
set(BREVORA_EMULATOR_MAN_PAGE ${CMAKE_BINARY_DIR}/man/${BREVORA_INSTALLED_EMULATOR}.1)
add_custom_command(OUTPUT ${BREVORA_EMULATOR_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/docs/man/activation-service-emulator.1
    -DTARGET=${BREVORA_EMULATOR_MAN_PAGE} -DNAME=${BREVORA_INSTALLED_EMULATOR}
    -P ${CMAKE_SOURCE_DIR}/cmake/BrevoraRenameManPage.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/activation-service-emulator.1
    ${CMAKE_SOURCE_DIR}/cmake/BrevoraRenameManPage.cmake
  VERBATIM)
install(FILES ${BREVORA_EMULATOR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(BREVORA_TOKEN_ENDPOINT_MAN_PAGE ${CMAKE_BINARY_DIR}/man/${BREVORA_INSTALLED_TOKEN_ENDPOINT}.1)
add_custom_command(OUTPUT ${BREVORA_TOKEN_ENDPOINT_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/docs/man/oauth-token-endpoint.1
    -DTARGET=${BREVORA_TOKEN_ENDPOINT_MAN_PAGE} -DNAME=${BREVORA_INSTALLED_TOKEN_ENDPOINT}
    -DFROM=oauth-token-endpoint -P ${CMAKE_SOURCE_DIR}/cmake/BrevoraRenameManPage.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/oauth-token-endpoint.1
    ${CMAKE_SOURCE_DIR}/cmake/BrevoraRenameManPage.cmake
  VERBATIM)
install(FILES ${BREVORA_TOKEN_ENDPOINT_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(BREVORA_MAN_PAGE_FILES ${BREVORA_EMULATOR_MAN_PAGE} ${BREVORA_TOKEN_ENDPOINT_MAN_PAGE})

# brevora-rules(5) is made from docs/rule-file.md by lowdown (scripts/install-deps
# installs it; the Debian package needs it, a build without it makes no such page).
find_program(BREVORA_LOWDOWN lowdown)
if(BREVORA_LOWDOWN)
  set(BREVORA_RULES_MAN_PAGE ${CMAKE_BINARY_DIR}/man/brevora-rules.5)
  add_custom_command(OUTPUT ${BREVORA_RULES_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DLOWDOWN=${BREVORA_LOWDOWN}
      -DSOURCE=${CMAKE_SOURCE_DIR}/docs/rule-file.md -DTARGET=${BREVORA_RULES_MAN_PAGE}
      -P ${CMAKE_SOURCE_DIR}/cmake/BrevoraRulesManPage.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/rule-file.md ${CMAKE_SOURCE_DIR}/cmake/BrevoraRulesManPage.cmake
    VERBATIM)
  install(FILES ${BREVORA_RULES_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  list(APPEND BREVORA_MAN_PAGE_FILES ${BREVORA_RULES_MAN_PAGE})
else()
  message(STATUS "lowdown not found: the man page brevora-rules(5) is not made")
endif()
add_custom_target(man_pages ALL DEPENDS ${BREVORA_MAN_PAGE_FILES})

# ---------------------------------------------------------------- bash completion
install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/brevora
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

