# The tool links the library and its streaming layer in statically: its
# dynamic symbol table defines none of their names, and it needs neither
# shared library at run time.
#   cmake -DNM=... -DREADELF=... -DTOOL=... -P check_tool_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${TOOL} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${TOOL}")
endif()
string(REGEX MATCHALL "[^\n]*[ \t](process_|surround_|set_space|set_bass|set_defintion|quorl_|headp_|spk_|sur_)[^\n]*"
       ours "${defined}")
if(ours)
  message(FATAL_ERROR "${TOOL} exports library names:\n${ours}")
endif()
execute_process(COMMAND ${READELF} -d ${TOOL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${TOOL}")
endif()
if(dynamic MATCHES "libQuorl")
  message(FATAL_ERROR "${TOOL} needs a shared library of ours:\n${dynamic}")
endif()
message(STATUS "${TOOL}: no library names exported, no shared library of ours needed")
