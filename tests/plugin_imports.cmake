# The plug-in's undefined dynamic symbols against what it may import: every
# C library call goes through "newlib.library", so only the program entry's
# _exit and what the compiler's own start-up files and helper routines need
# may be left for the system's loader.
#   cmake -DNM=<nm> -DPLUGIN=<file> -P plugin_imports.cmake
cmake_minimum_required(VERSION 3.25)

set(allowed
  _exit
  # start-up and shut-down code of the compiler's crt files (weak)
  __cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable
  # 64-bit division and conversions on 32-bit targets
  __divdi3 __udivdi3 __moddi3 __umoddi3 __fixdfdi __fixunsdfdi __floatdidf __floatundidf)
# and, in a sanitizer or fuzzing build, the sanitizers' run-time
set(allowed_prefix "^__(asan|ubsan|tsan|lsan|sanitizer|sancov)_")

execute_process(COMMAND ${NM} -D --undefined-only ${PLUGIN}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot list ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(unexpected)
foreach(line IN LISTS lines)
  # "         U name@VERSION"
  string(REGEX REPLACE "^ *[A-Za-z] +([^@ ]+).*$" "\\1" name "${line}")
  if(NOT name IN_LIST allowed AND NOT name MATCHES "${allowed_prefix}")
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "the plug-in imports ${unexpected}, of which only ${allowed} are allowed")
endif()
list(LENGTH lines count)
message(STATUS "${count} imports, all allowed")
