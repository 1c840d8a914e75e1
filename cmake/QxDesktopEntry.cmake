# Run by `cmake --install` for each window program (qx_desktop_entry in
# cmake/QxProgram.cmake): writes share/applications/<program>.desktop from
# QX_DESKTOP_TEMPLATE with the installed program's full path. The path is
# quoted as the desktop entry rules ask when it holds a character they
# reserve, then escaped as any string of the entry.
get_filename_component(qx_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(qx_prefix MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break: no desktop entry can name its programs")
endif()
set(qx_program_path "${qx_prefix}/bin/${QX_DESKTOP_PROGRAM}")

set(qx_exec "${qx_program_path}")
if(qx_exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" qx_exec "${qx_exec}")
  string(REPLACE "\"" "\\\"" qx_exec "${qx_exec}")
  string(REPLACE "`" "\\`" qx_exec "${qx_exec}")
  string(REPLACE "$" "\\$" qx_exec "${qx_exec}")
  set(qx_exec "\"${qx_exec}\"")
endif()
# A literal percent sign of the command line is written twice.
string(REPLACE "%" "%%" qx_exec "${qx_exec}")
# Both values are strings of the entry, whose backslashes are escaped.
string(REPLACE "\\" "\\\\" QX_EXEC "${qx_exec}")
string(REPLACE "\\" "\\\\" QX_TRY_EXEC "${qx_program_path}")

set(qx_entry "$ENV{DESTDIR}${qx_prefix}/share/applications/${QX_DESKTOP_PROGRAM}.desktop")
message(STATUS "Installing: ${qx_entry}")
configure_file("${QX_DESKTOP_TEMPLATE}" "${qx_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qx_entry}")
