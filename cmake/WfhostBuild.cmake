# Writes OUTPUT, the header that defines WFHOST_BUILD: what wfhost and each
# of its modules say they were built as, and must agree on before wfhost
# uses a module (host/base/host_module.h). It is the build's SUMMARY
# (version, compiler, build type) and a hash of its CONFIGURATION (the
# flags) and of the content of every header under ROOT that HEADERS lists,
# since those headers define the C++ types and functions a module shares
# with wfhost. The same sources and configuration give the same text in
# any folder. The header is rewritten only when its text changes, so that
# a build with nothing changed recompiles nothing.
#   cmake -DOUTPUT=... -DROOT=... -DHEADERS=a.h;b.h -DSUMMARY=... -DCONFIGURATION=...
#         -P WfhostBuild.cmake
set(hashed "${CONFIGURATION}\n")
foreach(header IN LISTS HEADERS)
  file(RELATIVE_PATH name "${ROOT}" "${header}")
  file(SHA256 "${header}" hash)
  string(APPEND hashed "${name} ${hash}\n")
endforeach()
string(SHA256 hash "${hashed}")
string(SUBSTRING "${hash}" 0 16 hash)
set(text "// Written by cmake/WfhostBuild.cmake: the build of wfhost and its modules.
#ifndef WFHOST_BUILD
#define WFHOST_BUILD \"${SUMMARY} ${hash}\"
#endif
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
