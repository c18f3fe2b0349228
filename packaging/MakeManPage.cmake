# Writes a program's manual page from its own --help text, so that the two cannot drift
# apart: the name line, then the help text unfilled, as the program prints it. German, as
# --help is. Run with -DPROGRAM= -DNAME= -DSUMMARY= -DVERSION= -DOUTPUT=.
execute_process(COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${result}")
endif()

# roff: a backslash is \e, a minus \-, and a line that begins with a dot or an apostrophe
# would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REPLACE "-" "\\-" summary "${SUMMARY}")

file(WRITE ${OUTPUT} ".TH ${NAME} 1 \"\" \"kestrion-server ${VERSION}\" \"Benutzerbefehle\"
.SH BEZEICHNUNG
${NAME} \\- ${summary}
.SH BESCHREIBUNG
.nf
${help}.fi
.SH SIEHE AUCH
/usr/share/doc/kestrion-server/README.md
")
