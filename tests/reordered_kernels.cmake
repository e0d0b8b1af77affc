# A copy of the kernels' sources with one operation of each kernel reordered
# or rewritten as an equal expression, and the check that the oracle test and
# the golden table reject the plug-in built from it, row by row: proof that
# their grids and bit comparisons see an operation order that differs from
# the formulas', whichever side the difference is on.
#
#   cmake -DMODE=write -DSOURCE_DIR=<src/kernels> -DOUTPUT_DIR=<dir> -P reordered_kernels.cmake
#   cmake -DMODE=check -DORACLE_TEST=<exe> -DGOLDEN_TEST=<exe> -DPLUGIN=<reordered plug-in>
#         -P reordered_kernels.cmake

cmake_minimum_required(VERSION 3.25)

# Each change: row, file, the text as written, the same value computed in
# another order.
set(changes
  "Lanczos|windowed_sinc.h|(kPi * kPi * a * a / n)|(kPi * kPi * (a * a) / n)"
  "BlackmanSinc|windowed_sinc.h|(0.5 * Maths::Cos(t / n) + 0.42) + 0.08 * Maths::Cos(2.0 * t / n)|0.5 * Maths::Cos(t / n) + (0.42 + 0.08 * Maths::Cos(2.0 * t / n))"
  "Bilinear|piecewise_polynomial.h|return 1.0 - a|return -(a - 1.0)"
  "Spline16|piecewise_polynomial.h|c * (1.0 / 3.0)|c / 3.0"
  "Spline36|piecewise_polynomial.h|13.0 / 11.0 * a|13.0 * a / 11.0"
  "Bicubic|bicubic.h|(12.0 - 9.0 * b - 6.0 * c) * a * a * a|(12.0 - 9.0 * b - 6.0 * c) * (a * a * a)"
  "Gaussian|gaussian.h|q * q * state.k|q * (q * state.k)")

if(MODE STREQUAL "write")
  file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS sources)
    file(READ ${SOURCE_DIR}/${source} text)
    foreach(change IN LISTS changes)
      string(REPLACE "|" ";" fields "${change}")
      list(GET fields 1 file)
      list(GET fields 2 written)
      list(GET fields 3 reordered)
      if(file STREQUAL source)
        string(FIND "${text}" "${written}" first)
        string(FIND "${text}" "${written}" last REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL last)
          message(FATAL_ERROR "reordered_kernels.cmake: \"${written}\" is not in ${source} "
                              "exactly once; change the table to match the source")
        endif()
        string(REPLACE "${written}" "${reordered}" text "${text}")
      endif()
    endforeach()
    file(WRITE ${OUTPUT_DIR}/${source} "${text}")
  endforeach()
elseif(MODE STREQUAL "check")
  set(failures "")
  foreach(test ORACLE_TEST GOLDEN_TEST)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINDOWFUNCS_PLUGIN=${PLUGIN} ${${test}}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    foreach(change IN LISTS changes)
      string(REPLACE "|" ";" fields "${change}")
      list(GET fields 0 row)
      # The row's summary line: "<row> <n> values[ compared], <m> differing".
      if(NOT output MATCHES "\n${row} +[0-9]+ values[a-z ]*, ([0-9]+) differing")
        string(APPEND failures "${test}: no summary line for ${row}\n")
      elseif(CMAKE_MATCH_1 EQUAL 0)
        string(APPEND failures "${test}: ${row} with an operation reordered passes\n")
      else()
        message(STATUS "${test}: ${row} reordered, ${CMAKE_MATCH_1} values differ")
      endif()
    endforeach()
  endforeach()
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
else()
  message(FATAL_ERROR "reordered_kernels.cmake: MODE is write or check")
endif()
