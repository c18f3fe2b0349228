# The core's symbols that the web face's module uses, as the linker options that make a
# program link and export them: a program takes from a static archive only what it calls
# itself, exports nothing of its own unless told, and a module that finds a symbol of the
# core missing cannot be loaded. Run at build time:
#   cmake -DNM=nm -DMODULE=kestrion-web.so -DARCHIVES=a.a|b.a -DOUTPUT=imports.rsp -P this
# The output is a response file of "-Wl,--undefined=SYMBOL,--export-dynamic-symbol=SYMBOL"
# lines, rewritten only when it changes, so that the programs are linked again only then.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()

string(REPLACE "|" ";" ARCHIVES "${ARCHIVES}")

# What the core's archives define: of the module's references, only those are the program's;
# the others, versioned ("name@Qt_6", "name@GLIBC_2.34") or not, are its own libraries'.
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${archive}
    OUTPUT_VARIABLE defined RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${archive}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-TV-Za-tv-z] " symbols "${defined}")
  foreach(symbol IN LISTS symbols)
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${symbol}")
    set("core:${name}" TRUE)
  endforeach()
endforeach()

set(options "")
string(REGEX MATCHALL "(^|\n)[^ \n@]+ U" references "${undefined}")
foreach(reference IN LISTS references)
  string(REGEX REPLACE "^\n?([^ ]+) U$" "\\1" name "${reference}")
  if(DEFINED "core:${name}")
    string(APPEND options "-Wl,--undefined=${name},--export-dynamic-symbol=${name}\n")
  endif()
endforeach()

file(WRITE ${OUTPUT}.new "${options}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
