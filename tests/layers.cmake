# Fails when a file under src/ includes a header of a folder above its own.
# From the top down: host (and the web page's host program), the displays,
# the platform, and the program's own folders, which reach the platform only
# through platform/dos.h and the PC's numbers in platform/pc.h. The recovery tool uses the program and the platform
# but neither the host nor a display; the web page's build of it may use it.
#   cmake -DSRC=<source tree>/src -P layers.cmake
cmake_minimum_required(VERSION 3.25)

set(program driver switches text graphics font assets cipher)

# The folders (or single headers) a file in `folder` may include.
function(allowed folder file out)
  if(folder IN_LIST program)
    set(ok ${program} platform/dos.h platform/pc.h)
  elseif(folder STREQUAL "platform")
    set(ok ${program} platform)
  elseif(folder STREQUAL "display" OR file MATCHES "^web/web_display")
    set(ok ${program} platform display web/web_display.h)
  elseif(folder STREQUAL "recover")
    set(ok ${program} platform recover)
  elseif(file MATCHES "^web/recover")
    set(ok ${program} platform recover web/recover_compat.h web/recover_share.h)
  elseif(folder STREQUAL "host" OR folder STREQUAL "web")
    set(ok ${program} platform display host web)
  else()
    message(SEND_ERROR "${file}: a folder the check does not know")
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(upward 0)
foreach(file IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder ${file})
  allowed(${folder} ${file} ok)
  file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" target ${header})
    if(NOT header MATCHES "/" OR target IN_LIST ok OR header IN_LIST ok)
      continue()
    endif()
    message(SEND_ERROR "${file} includes ${header}, which is above it")
    math(EXPR upward "${upward} + 1")
  endforeach()
endforeach()
list(LENGTH sources count)
message(STATUS "${count} files checked, ${upward} includes against the layers")
