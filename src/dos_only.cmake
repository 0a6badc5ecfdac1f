# The platform as the program may see it: its objects linked into one, with
# every name made local but those of platform/dos.h, which are the platform's
# only names directly in namespace mirelok (its own are in host::, files::
# and the like). Weak names (inline functions, templates) stay as they are.
#   cmake -DLINKER=ld -DNM=nm -DOBJCOPY=objcopy -DOUT=<file.o> "-DOBJECTS=<a.o;b.o>" -P dos_only.cmake
cmake_minimum_required(VERSION 3.25)

set(merged ${OUT}.all.o)
execute_process(COMMAND ${LINKER} -r -o ${merged} ${OBJECTS} COMMAND_ERROR_IS_FATAL ANY)

# The same symbols in the same order, mangled and demangled.
execute_process(COMMAND ${NM} -p -g --defined-only ${merged} OUTPUT_VARIABLE mangled
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} -p -g -C --defined-only ${merged} OUTPUT_VARIABLE demangled
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" mangled "${mangled}")
string(REGEX REPLACE "\n$" "" demangled "${demangled}")
# Each line is "ADDRESS TYPE NAME"; a demangled name may hold ';' and blanks.
string(REPLACE ";" "\\;" demangled "${demangled}")
string(REPLACE "\n" ";" mangled "${mangled}")
string(REPLACE "\n" ";" demangled "${demangled}")
list(LENGTH mangled count)
list(LENGTH demangled count_demangled)
if(NOT count EQUAL count_demangled)
  message(FATAL_ERROR "nm listed ${count} symbols mangled and ${count_demangled} demangled")
endif()

set(hidden "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET mangled ${i} line)
  list(GET demangled ${i} pretty)
  if(NOT line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  string(REGEX REPLACE "^[0-9a-fA-F]* [A-Za-z] " "" pretty "${pretty}")
  # Strong definitions only: text, data, read-only data, zeroed data.
  if(NOT type MATCHES "^[TDRBG]$")
    continue()
  endif()
  if(pretty MATCHES "^mirelok::[A-Za-z_][A-Za-z_0-9]*(\\(.*)?$")
    continue()
  endif()
  string(APPEND hidden "${name}\n")
endforeach()
file(WRITE ${OUT}.hidden "${hidden}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OUT}.hidden ${merged} ${OUT}
                COMMAND_ERROR_IS_FATAL ANY)
