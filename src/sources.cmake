# The library's source files, one list for every build that compiles them:
# the library itself (CMakeLists.txt), the fuzz harnesses (fuzz/) and the
# soak program (scripts/soak.sh, which reads the list through
#   cmake -DSUR_LIST_SOURCES=ON -P src/sources.cmake).
# Paths are relative to src/. A new source file is added here by name; the
# eight-lane bodies (*_avx.cpp) are listed beside the forms they widen and
# compile to nothing where the processor family has no such encoding.
set(SUR_SOURCE_NAMES
  # base: lane types, floating-point mode, vector-width dispatch, allocation
  base/cpu_dispatch.cpp
  base/sur_alloc.cpp
  # filters: the IirFilter record, crossover coefficient sets, designers
  filters/crossover_tables.cpp
  filters/designers.cpp
  filters/iir_filter.cpp
  # delay: delay lines and allpass sections
  delay/allpass.cpp
  delay/delay_line.cpp
  # dynamics: limiter, soft clipper, harmonic generator
  dynamics/det_math_tables.cpp
  dynamics/harmonic_generator.cpp
  dynamics/limiter.cpp
  dynamics/limiter_avx.cpp
  dynamics/soft_clipper.cpp
  # kernels: IIR and mixing kernels, the skewed cascade, the crossover split,
  # PCM conversion
  kernels/crossover_split.cpp
  kernels/iir_kernels.cpp
  kernels/mix_kernels.cpp
  kernels/pcm_block_avx.cpp
  kernels/skewed_cascade.cpp
  # headphone engine and its fused passes
  headphone/band_sum.cpp
  headphone/band_sum_avx.cpp
  headphone/front_pass.cpp
  headphone/front_pass_avx.cpp
  headphone/headphone_engine.cpp
  headphone/headphone_graph.cpp
  headphone/reflection_bank.cpp
  headphone/reflection_bank_avx.cpp
  headphone/tone_chain.cpp
  headphone/tone_chain_avx.cpp
  # speaker engine and its fused passes
  speaker/speaker_engine.cpp
  speaker/speaker_front.cpp
  speaker/speaker_front_avx.cpp
  speaker/speaker_graph.cpp
  speaker/split_cross.cpp
  speaker/split_cross_avx.cpp
  # api: the effect handle and the six public entry points
  api/effect_handle.cpp
)

set(SUR_SOURCES "")
foreach(name IN LISTS SUR_SOURCE_NAMES)
  list(APPEND SUR_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name})
endforeach()

# Script mode with SUR_LIST_SOURCES: print the full paths, one per line.
if(CMAKE_SCRIPT_MODE_FILE AND SUR_LIST_SOURCES)
  foreach(path IN LISTS SUR_SOURCES)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${path}")
  endforeach()
endif()
