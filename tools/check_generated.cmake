# Runs GENERATOR, writing its standard output to OUTPUT, and fails unless
# OUTPUT is byte for byte the same as COMMITTED.
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the output of the generator; regenerate it with\n"
                      "  ${GENERATOR} > ${COMMITTED}\n(new output left in ${OUTPUT})")
endif()
