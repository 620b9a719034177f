# Runs PROG under QEMU with the instruction counter (mode MODE) and checks
# that it counted exactly EXPECTED instructions.
file(REMOVE ${OUT})
execute_process(COMMAND ${QEMU} -plugin ${PLUGIN},mode=${MODE},out=${OUT} ${PROG}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROG} under ${QEMU} exited with ${rc}")
endif()
if(NOT EXISTS ${OUT})
  message(FATAL_ERROR "the plugin wrote no count to ${OUT}")
endif()
file(READ ${OUT} text)
if(NOT text MATCHES "^insns ([0-9]+)\n$")
  message(FATAL_ERROR "unexpected plugin output: '${text}'")
endif()
if(NOT CMAKE_MATCH_1 EQUAL EXPECTED)
  message(FATAL_ERROR "counted ${CMAKE_MATCH_1} instructions, expected ${EXPECTED}")
endif()
message(STATUS "counted ${CMAKE_MATCH_1} instructions, as expected")
