# The shared library exports exactly the functions its public headers
# declare; those of release 1.1 (listed in FIRST_NAMES) with the version
# node KESTRUNE_1, every later one with a later node.
#   cmake -DNM=<nm> -DLIBRARY=<libkestrune.so> "-DHEADERS=<org_decoder.h>;<kestrune.h>"
#     -DFIRST_NAMES=<kestrune_1_1_names.txt> -P check_exports.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
# "<address> <type> <name>[@@version]"; the version node itself is type A.
string(REGEX MATCHALL "[0-9a-f]+ [^A\n] [^\n]+" entries "${symbols}")
set(exported)
file(STRINGS ${FIRST_NAMES} first_names)
foreach(entry ${entries})
  string(REGEX REPLACE "^[0-9a-f]+ . " "" versioned "${entry}")
  string(REGEX REPLACE "@.*" "" name "${versioned}")
  string(REGEX REPLACE "^[^@]*@+" "" node "${versioned}")
  list(APPEND exported ${name})
  if(name IN_LIST first_names)
    if(NOT node STREQUAL "KESTRUNE_1")
      message(FATAL_ERROR "${name} has the version ${node}, not KESTRUNE_1")
    endif()
  elseif(node STREQUAL "KESTRUNE_1" OR node STREQUAL name)
    message(FATAL_ERROR "${name}, added after 1.1, has no version node of its own release")
  endif()
endforeach()
foreach(name ${first_names})
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "${name} of release 1.1 is no longer exported")
  endif()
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
