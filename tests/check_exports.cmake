# The shared library exports exactly the functions its public headers
# declare.
#   cmake -DNM=<nm> -DLIBRARY=<libkestrune.so> "-DHEADERS=<org_decoder.h>;<kestrune.h>"
#     -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
# "<address> <type> <name>[@@version]"; the version node itself is type A.
string(REGEX MATCHALL "[0-9a-f]+ [^A\n] [^\n@]+" entries "${symbols}")
set(exported)
foreach(entry ${entries})
  string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${entry}")
  list(APPEND exported ${name})
endforeach()

set(declarations)
foreach(header_file ${HEADERS})
  file(READ ${header_file} header)
  string(REGEX MATCHALL "(org|kestrune)_[a-z_0-9]+\\(" found "${header}")
  list(APPEND declarations ${found})
endforeach()
set(declared)
foreach(declaration ${declarations})
  string(REPLACE "(" "" name "${declaration}")
  list(APPEND declared ${name})
endforeach()

list(SORT exported)
list(REMOVE_DUPLICATES declared) # comments name some of them too
list(SORT declared)
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exported: ${exported}\ndeclared: ${declared}")
endif()
list(LENGTH exported count)
message(STATUS "${count} functions exported, as declared")
