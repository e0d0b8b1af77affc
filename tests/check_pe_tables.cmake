# Fails unless a Windows plug-in DLL exports exactly one name,
# GetWindowFuncPluginInfo, undecorated, and imports from nothing but KERNEL32
# and the C runtime, so that the file works alone in a host's folder.
# Run as: cmake -DOBJDUMP=... -DPLUGIN=... -DFORMAT=pei-i386 -P check_pe_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${PLUGIN}")
endif()

if(NOT dump MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${PLUGIN} is not a ${FORMAT} file")
endif()

# Exports: the name table, and the address table (which also counts exports
# by ordinal alone).
if(NOT dump MATCHES "\\[Ordinal/Name Pointer\\] Table\n(([^\n]+\n)*)")
  message(FATAL_ERROR "${PLUGIN} has no export name table")
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" lines "${CMAKE_MATCH_1}")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND entries "${name}")
endforeach()
if(NOT entries STREQUAL "GetWindowFuncPluginInfo")
  message(FATAL_ERROR "expected exactly one export, GetWindowFuncPluginInfo; found: ${entries}")
endif()
if(NOT dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n" OR NOT CMAKE_MATCH_1 EQUAL 1)
  message(FATAL_ERROR "the export address table of ${PLUGIN} has more than one entry")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
set(unexpected "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    list(APPEND unexpected "${dll}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${PLUGIN} imports from ${unexpected}: link that runtime statically")
endif()

# On 32-bit x86 the symbol names show the calling convention: a cdecl
# function is _Name, stdcall _Name@N, fastcall @Name@N. Only an unstripped
# file still has them.
if(FORMAT STREQUAL "pei-i386")
  execute_process(COMMAND ${OBJDUMP} -t ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  set(interface_regex "(GetWindowFuncPluginInfo|GetStateRadius|DestroyState|Create[A-Za-z0-9]+|Evaluate[A-Za-z0-9]+)")
  string(REGEX MATCHALL " @?_?${interface_regex}(@[0-9]+)?
" functions "${symbols}")
  if(NOT functions)
    message(STATUS "no symbol table: calling convention not checked")
  else()
    foreach(function IN LISTS functions)
      if(function MATCHES "@")
        string(STRIP "${function}" function)
        message(FATAL_ERROR "${function} is not cdecl")
      endif()
    endforeach()
    if(NOT functions MATCHES " _GetWindowFuncPluginInfo
")
      message(FATAL_ERROR "_GetWindowFuncPluginInfo missing from the symbol table")
    endif()
    list(LENGTH functions count)
    message(STATUS "${count} interface functions, all cdecl")
  endif()
endif()
message(STATUS "only export: ${entries}; imports: ${imports}")
