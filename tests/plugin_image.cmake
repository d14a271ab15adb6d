# The plug-in file as the system's loader meets it: a position-independent
# image with an entry, no program interpreter, no shared library it needs,
# no import, and no constructor or destructor. An instrumented build
# (INSTRUMENTED=ON: sanitizers or fuzzing) may import its sanitizers'
# run-time and have constructors, which the host's loader resolves and runs.
#   cmake -DREADELF=<readelf> -DPLUGIN=<file> -DINSTRUMENTED=<ON|OFF> -P plugin_image.cmake
cmake_minimum_required(VERSION 3.25)

set(sanitizer_names "^__(asan|ubsan|tsan|lsan|msan|sanitizer|sancov)_")

function(read_elf option out)
  execute_process(COMMAND ${READELF} -W ${option} ${PLUGIN}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR errors)
    message(FATAL_ERROR "${READELF} ${option} cannot read ${PLUGIN}: ${errors}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

set(faults)

read_elf(--file-header header)
if(NOT header MATCHES "Type: +DYN")
  list(APPEND faults "not a position-independent image")
endif()
if(header MATCHES "Entry point address: +0x0*\n")
  list(APPEND faults "no entry point")
endif()

read_elf(--program-headers segments)
if(segments MATCHES "INTERP")
  list(APPEND faults "a program interpreter")
endif()
if(segments MATCHES "[\n ]TLS ")
  list(APPEND faults "thread-local storage")
endif()

read_elf(--dynamic dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
if(needed)
  list(APPEND faults "needs ${needed}")
endif()
foreach(tag INIT FINI PREINIT_ARRAY INIT_ARRAY FINI_ARRAY)
  if(dynamic MATCHES "\\(${tag}\\)" AND (NOT INSTRUMENTED OR tag MATCHES "^(INIT|FINI|PREINIT_ARRAY)$"))
    list(APPEND faults "start-up or shut-down code (${tag})")
  endif()
endforeach()

# "   3: 00000000     0 FUNC    GLOBAL DEFAULT  UND name"
read_elf(--dyn-syms symbols)
string(REGEX MATCHALL "[^\n]+ UND [^\n]+" undefined "${symbols}")
set(imports)
foreach(line IN LISTS undefined)
  string(REGEX REPLACE "^.* UND ([^@ ]+).*$" "\\1" name "${line}")
  if(NOT INSTRUMENTED OR NOT name MATCHES "${sanitizer_names}")
    list(APPEND imports ${name})
  endif()
endforeach()
if(imports)
  list(APPEND faults "imports ${imports}")
endif()

if(faults)
  list(JOIN faults "; " text)
  message(FATAL_ERROR "${PLUGIN} is no self-contained library image: ${text}")
endif()
list(LENGTH undefined count)
message(STATUS "a self-contained image; ${count} imports of the sanitizers' run-time")
