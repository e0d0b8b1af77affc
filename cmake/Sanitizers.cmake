# WINDOWFUNCS_SANITIZE instruments every target of the build (the plug-in,
# wfhost, the tests) with the listed sanitizers, e.g. "address;undefined" or
# "thread". Nothing recovers from a report: the first one aborts the run, so
# a test that triggers one fails even if its own checks pass.
set(WINDOWFUNCS_SANITIZE "" CACHE STRING
    "Sanitizers for every target, e.g. address;undefined or thread")

if(WINDOWFUNCS_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "WINDOWFUNCS_SANITIZE needs GCC or Clang")
  endif()
  list(JOIN WINDOWFUNCS_SANITIZE "," windowfuncs_sanitizers)
  add_compile_options(-fsanitize=${windowfuncs_sanitizers}
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${windowfuncs_sanitizers})
  # The instrumentation hides from GCC's flow analysis that a value is set
  # (an engaged std::optional, at -O1 under TSan), so it warns of reads that
  # cannot happen; the other builds keep the warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
