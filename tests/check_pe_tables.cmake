# Fails unless a Windows plug-in DLL exports exactly one name,
# GetWindowFuncPluginInfo, undecorated, and imports from nothing but KERNEL32
# and the C runtime, so that the file works alone in a host's folder.
# Run as: cmake -DOBJDUMP=... -DPLUGIN=... -DFORMAT=pei-i386 [-DSTRIPPED=ON] -P check_pe_tables.cmake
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

# A plug-in has no business loading, finding or freeing other modules (the
# 32-bit GCC start files do, to register unwind tables with a GCC runtime
# DLL in the host).
if(dump MATCHES "\t *[0-9]+ +(LoadLibrary[A-Za-z]*|GetModuleHandle[A-Za-z]*|GetProcAddress|FreeLibrary)\n")
  message(FATAL_ERROR "${PLUGIN} imports ${CMAKE_MATCH_1}")
endif()

# The plug-in computes its sin, cos and exp itself: no math function may come
# from the C runtime DLL, nor from a copy of a math library linked in (seen
# in the symbol table while the file is not stripped).
include(${CMAKE_CURRENT_LIST_DIR}/math_functions.cmake)
string(REGEX MATCHALL "\t[0-9a-f]+\t +[0-9]+ +[^\n]+" imported_names "${dump}")
execute_process(COMMAND ${OBJDUMP} -t ${PLUGIN} OUTPUT_VARIABLE symbol_dump RESULT_VARIABLE status)
string(REGEX MATCHALL "\(sec +[1-9][0-9]*\)[^\n]* 0x[0-9a-f]+ [^\n]+" defined_symbols "${symbol_dump}")
set(math_symbols "")
foreach(line IN LISTS imported_names defined_symbols)
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(name MATCHES "${WINDOWFUNCS_MATH_FUNCTION_REGEX}")
    list(APPEND math_symbols "${name}")
  endif()
endforeach()
if(math_symbols)
  message(FATAL_ERROR "${PLUGIN} takes math functions from a library: ${math_symbols}")
endif()

# The file itself, from its headers: no build time in them (the same
# sources give the same file), and, once stripped (-DSTRIPPED=ON), no symbol table
# and no bytes after the last section, such as a COFF string table left for
# a long section name.
file(READ ${PLUGIN} pe_header LIMIT 4096 HEX)
file(SIZE ${PLUGIN} file_size)
function(read_le hex offset bytes out)
  math(EXPR start "(${offset}) * 2")
  set(value 0)
  foreach(i RANGE 1 ${bytes})
    math(EXPR at "${start} + (${bytes} - ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()
read_le("${pe_header}" 60 4 coff)
math(EXPR coff "${coff} + 4")
read_le("${pe_header}" ${coff}+2 2 section_count)
read_le("${pe_header}" ${coff}+4 4 timestamp)
read_le("${pe_header}" ${coff}+8 4 symbol_table)
read_le("${pe_header}" ${coff}+12 4 symbol_count)
read_le("${pe_header}" ${coff}+16 2 optional_size)
# The linker writes none; strip writes SOURCE_DATE_EPOCH when it is set
# (scripts/make-release sets it) and the current time otherwise.
if(NOT timestamp EQUAL 0 AND NOT timestamp STREQUAL "$ENV{SOURCE_DATE_EPOCH}")
  message(FATAL_ERROR "${PLUGIN} carries the timestamp ${timestamp}, neither 0 nor SOURCE_DATE_EPOCH")
endif()
if(STRIPPED)
  if(NOT symbol_table EQUAL 0 OR NOT symbol_count EQUAL 0)
    message(FATAL_ERROR "${PLUGIN} keeps a COFF symbol or string table "
                        "(${symbol_count} symbols at offset ${symbol_table})")
  endif()
  math(EXPR sections "${coff} + 20 + ${optional_size}")
  set(end 0)
  math(EXPR last "${section_count} - 1")
  foreach(i RANGE ${last})
    math(EXPR entry "${sections} + ${i} * 40")
    math(EXPR name_at "${entry} * 2")
    string(SUBSTRING "${pe_header}" ${name_at} 2 first)
    if(first STREQUAL "2f") # "/N": a long name, kept in the string table
      message(FATAL_ERROR "${PLUGIN} has a section with a long name")
    endif()
    read_le("${pe_header}" ${entry}+16 4 raw_size)
    read_le("${pe_header}" ${entry}+20 4 raw_offset)
    math(EXPR section_end "${raw_offset} + ${raw_size}")
    if(section_end GREATER end)
      set(end ${section_end})
    endif()
  endforeach()
  if(NOT file_size EQUAL end)
    math(EXPR extra "${file_size} - ${end}")
    message(FATAL_ERROR "${PLUGIN} has ${extra} bytes after its last section")
  endif()
  message(STATUS "stripped: ${section_count} sections, nothing after the last")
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
