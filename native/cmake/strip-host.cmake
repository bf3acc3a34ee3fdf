# Strips the interpreter host the launcher carries, in place: its symbol
# table goes, which no start reads, but for the functions of our own sources,
# so that a profile of a start still names them (the interpreter's are named
# by the dynamic symbols the host exports).
#
#   cmake -DFILE=host -DKEEP=list -DOBJECTS=a.o|b.o|libx.a -DNM=nm -DOBJCOPY=objcopy -P strip-host.cmake
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
execute_process(COMMAND "${NM}" --defined-only --format=posix ${OBJECTS}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list the symbols of ${OBJECTS}")
endif()
# "name type value size" lines of functions (t, T, w, W); the rest goes.
string(REGEX MATCHALL "(^|\n)[^ \n]+ [TtWw] " functions "${symbols}")
list(TRANSFORM functions REPLACE "^\n?([^ ]+) .*" "\\1")
list(REMOVE_DUPLICATES functions)
list(JOIN functions "\n" functions)
file(WRITE "${KEEP}" "${functions}\n")
execute_process(COMMAND "${OBJCOPY}" --strip-all "--keep-symbols=${KEEP}" "${FILE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${FILE}")
endif()
