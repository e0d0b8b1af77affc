# Fails unless the plug-in file's only defined dynamic symbol is the entry
# point. Run as: cmake -DNM=... -DPLUGIN=... -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(exports "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; version-definition entries (type A) are not
  # code or data.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exports "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT exports STREQUAL "GetWindowFuncPluginInfo")
  message(FATAL_ERROR "expected exactly one export, GetWindowFuncPluginInfo; found: ${exports}")
endif()
message(STATUS "only export: ${exports}")
