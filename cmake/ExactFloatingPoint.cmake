# Kernel values are specified to the bit, so the floating-point model is set
# by the build and placed after any user flags: no contraction into FMA, no
# value-changing optimisation, and SSE2 arithmetic instead of x87 excess
# precision on 32-bit x86. A user's -O3, -Ofast or -march=native cannot
# change a result.
function(windowfuncs_exact_fp target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise /fp:contract-)
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations
    -fno-finite-math-only -fno-associative-math -fno-reciprocal-math
    -fsigned-zeros -ftrapping-math)
  # CMake hands the compile flags to the link step too, and there the GCC
  # driver turns -ffast-math, -funsafe-math-optimizations and -Ofast into
  # crtfastmath.o, whose constructor sets FTZ and DAZ in the thread that
  # loads the library, and -mpc32/-mpc64/-mpc80 into a file that sets that
  # thread's x87 precision. Loading the plug-in must not change its host's
  # arithmetic: the first two are cancelled for the link, -Ofast gives way to
  # the -O3 it stands for, and -mpc is refused.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(link_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_MODULE_LINKER_FLAGS} \
${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  if(link_flags MATCHES "(^| )-mpc(32|64|80)( |$)")
    message(FATAL_ERROR "-mpc32, -mpc64 and -mpc80 link start-up code that sets the x87 "
                        "precision of whatever program loads the plug-in; remove it from the flags")
  endif()
  target_link_options(${target} PRIVATE -fno-fast-math -fno-unsafe-math-optimizations)
  if(link_flags MATCHES "(^| )-Ofast( |$)")
    target_link_options(${target} PRIVATE -O3)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
     (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
