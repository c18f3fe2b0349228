# Runs at install time, when the prefix is known: the desktop entry with the window's
# program by its full path. Expects KESTRION_SOURCE_DIR, KESTRION_BINARY_DIR and
# KESTRION_WINDOW_PROGRAM_DIR (relative to the prefix).
set(KESTRION_WINDOW_PROGRAM
  "${CMAKE_INSTALL_PREFIX}/${KESTRION_WINDOW_PROGRAM_DIR}/kestrion-server-window")
# A folder of this install's own, as for the units.
string(RANDOM LENGTH 16 install_run)
set(staging "${KESTRION_BINARY_DIR}/packaging/install-${install_run}")
configure_file(${KESTRION_SOURCE_DIR}/packaging/kestrion-server.desktop.in
  ${staging}/kestrion-server.desktop @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES ${staging}/kestrion-server.desktop)
file(REMOVE_RECURSE ${staging})
