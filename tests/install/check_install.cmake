# Installs the build into an empty prefix and runs the installed wfhost
# from there: it must find the installed plug-in and its modules from its
# own folder, with none of them beside it, whatever the working directory.
# The installed README must find its pictures too.
# Run as: cmake -DBUILD=... -DPREFIX=... -DBINDIR=bin -DLIBDIR=lib -DINCLUDEDIR=include
#               -DDOCDIR=share/doc/windowfuncs -DPLUGIN_FILE=windowfuncs.so
#               "-DMODULE_FILES=wfhost-heif.so;wfhost-metadata.so;wfhost-render.so" -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()

set(expected
  ${BINDIR}/wfhost
  ${LIBDIR}/windowfuncs/${PLUGIN_FILE}
  ${INCLUDEDIR}/windowfuncs.h
  ${DOCDIR}/README.md
  ${DOCDIR}/docs/demo-page.png
  ${DOCDIR}/LICENSE)
foreach(module IN LISTS MODULE_FILES)
  list(APPEND expected ${LIBDIR}/windowfuncs/${module})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()

# Every file the installed README links to by a relative path is there.
file(READ ${PREFIX}/${DOCDIR}/README.md readme)
string(REGEX MATCHALL "\\]\\([^):#]+\\)" links "${readme}")
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\]\\((.*)\\)$" "\\1" target "${link}")
  if(NOT EXISTS ${PREFIX}/${DOCDIR}/${target})
    message(FATAL_ERROR "the installed README links to ${target}, which was not installed")
  endif()
endforeach()

# From the root folder, so that nothing is found through the working
# directory.
execute_process(COMMAND ${PREFIX}/${BINDIR}/wfhost list WORKING_DIRECTORY /
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed wfhost list failed (${status}): ${errors}")
endif()
string(REGEX MATCHALL "\n *[0-9]+ +[A-Za-z0-9]+" rows "\n${listing}")
list(LENGTH rows count)
if(count EQUAL 0 OR NOT listing MATCHES "Lanczos" OR NOT listing MATCHES "Spline36")
  message(FATAL_ERROR "the installed wfhost listed ${count} rows:\n${listing}")
endif()

# The modules, loaded from where they are installed: --version names the
# libraries behind them (libheif, exiv2, librsvg), and the drawing and HEIF
# ones do their work, a plot drawn into a PNG and that PNG to HEIC and back.
function(run_installed)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/wfhost ${ARGN} WORKING_DIRECTORY /
    OUTPUT_VARIABLE out ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed wfhost ${ARGN} failed (${status}): ${errors}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
run_installed(--version)
if(NOT out MATCHES "libheif [0-9]" OR NOT out MATCHES "exiv2 [0-9]"
   OR NOT out MATCHES "librsvg [0-9]")
  message(FATAL_ERROR "the installed wfhost did not load its modules: ${out}")
endif()
run_installed(plot Lanczos:3 -o ${PREFIX}/plot.png)
run_installed(resize ${PREFIX}/plot.png ${PREFIX}/plot.heic --scale 0.25)
run_installed(resize ${PREFIX}/plot.heic ${PREFIX}/back.png -W 20)
if(NOT EXISTS ${PREFIX}/back.png)
  message(FATAL_ERROR "the installed wfhost wrote no PNG from its HEIC")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed wfhost listed the installed plug-in's ${count} rows, and its modules "
               "drew a plot and wrote and read HEIC")
