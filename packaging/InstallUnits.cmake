# Runs at install time, when the prefix is known (cpack installs into /usr, a plain
# "cmake --install" into CMAKE_INSTALL_PREFIX): the units with the real paths in them.
# Expects KESTRION_SOURCE_DIR and KESTRION_BINARY_DIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KESTRION_SYSCONFDIR "/etc")
else()
  set(KESTRION_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(KESTRION_SERVER "${CMAKE_INSTALL_PREFIX}/bin/kestrion-server")
set(KESTRION_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/kestrion-server")
# Each install fills a folder of its own: packages made side by side from one build
# would otherwise write and rename the same files under each other.
string(RANDOM LENGTH 16 install_run)
set(staging "${KESTRION_BINARY_DIR}/packaging/install-${install_run}")
foreach(unit kestrion-server.service kestrion-server@.service)
  configure_file(${KESTRION_SOURCE_DIR}/packaging/${unit}.in ${staging}/${unit} @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
    FILES ${staging}/${unit})
endforeach()
file(REMOVE_RECURSE ${staging})
