# Fails when the committed golden table is not what this build writes: after
# a deliberate change of a kernel's values, regenerate it with
#   make_golden_table <plug-in> > tests/golden/kernel_golden_values.inc
# Run as: cmake -DGENERATOR=... -DPLUGIN=... -DTABLE=... -DSCRATCH=... -P check_current.cmake
execute_process(COMMAND ${GENERATOR} ${PLUGIN} OUTPUT_FILE ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH} ${TABLE} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${TABLE} is out of date: this build writes ${SCRATCH}")
endif()
