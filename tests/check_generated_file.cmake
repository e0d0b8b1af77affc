# Fails when a committed generated file is not what its generator writes now.
# Run as: cmake -DGENERATOR=... [-DARGUMENT=...] -DFILE=... -DSCRATCH=... -P check_generated_file.cmake
execute_process(COMMAND ${GENERATOR} ${ARGUMENT} OUTPUT_FILE ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH} ${FILE} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${FILE} is out of date: regenerate it with ${GENERATOR} ${ARGUMENT} > ${FILE}")
endif()
