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
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
     (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
