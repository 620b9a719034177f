# The undefined dynamic symbols of libquorl_effect.so are all in the list
# below: C library and mathematics functions that Android's C library has
# too, and the compiler's own run-time support. Nothing glibc-only.
execute_process(COMMAND ${NM} -D --undefined-only ${LIB}
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(allowed
  "^(calloc|malloc|free|realloc|memcpy|memmove|memset|memcmp|abort)$"
  "^(sin|cos|sincos|tan|asin|acos|atan|atan2|sqrt|exp|exp2|log|log2|log10|pow|floor|ceil|fabs|lrint|lrintf|fmod)f?$"
  "^(__cxa_finalize|__cxa_atexit|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$"
  "^(__stack_chk_fail|__stack_chk_guard|_Unwind_Resume|__gxx_personality_v0|__cxa_begin_catch|__cxa_end_catch)$"
  "^_ZSt9terminatev$|^__cxa_pure_virtual$"
  "^__aeabi_[a-z0-9_]+$|^__gnu_unwind_frame$|^__cxa_call_unexpected$|^__cxa_end_cleanup$"
  "^_Zn[wa][jm](St11align_val_t)?$|^_Zd[la]Pv[jm]?(St11align_val_t)?$")
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(bad "")
set(n 0)
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^ *[Uw] ([A-Za-z_][A-Za-z0-9_.]*)")
    string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_1}")
    math(EXPR n "${n} + 1")
    set(ok FALSE)
    foreach(pattern IN LISTS allowed)
      if(name MATCHES "${pattern}")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      list(APPEND bad ${name})
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "imports outside the list: ${bad}")
endif()
message(STATUS "${n} imported symbols, all in the list")
