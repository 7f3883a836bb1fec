# Writes the desktop entries at install time, naming the programs under the
# prefix the install really uses (cmake --install --prefix may change it).
# In: PREFIX, SOURCE (the folder of the templates), DESTDIR from the environment.
function(write_entry template destination program)
  set(path "${PREFIX}/Bin/${program}")
  # An Exec value is quoted, and inside the quotes these four are escaped;
  # the desktop file format then escapes each backslash once more.
  string(REPLACE "\\" "\\\\" quoted "${path}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
  endforeach()
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(EXEC "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" TRY_EXEC "${path}")
  configure_file("${SOURCE}/${template}" "$ENV{DESTDIR}${PREFIX}/${destination}" @ONLY)
  message(STATUS "Installing: $ENV{DESTDIR}${PREFIX}/${destination}")
endfunction()

# Started in every desktop session of the machine; the agent itself tells a
# user outside the tray group why there is no icon.
write_entry(quorvex-tray-agent.desktop.in etc/xdg/autostart/quorvex-tray-agent.desktop QVTrayAgent)
write_entry(quorvex.desktop.in share/applications/quorvex.desktop Quorvex)
