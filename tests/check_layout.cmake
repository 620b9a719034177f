# The source tree's layering: every include between folders of src/ points
# downward, so no two folders depend on each other (no cycles), and
# src/sources.cmake names every source file of the library's folders.
#
#   cmake -DSRC=<src folder> -P check_layout.cmake
#
# Levels, bottom to top. A file may include headers of its own folder and of
# folders on lower levels only; folders on one level do not include each
# other.
set(level_base 0)       # lane types, floating-point mode, dispatch, allocation
set(level_filters 1)    # filter records and designers
set(level_delay 1)      # delay lines and allpass sections
set(level_dynamics 1)   # limiter, soft clipper, harmonic generator
set(level_kernels 2)    # IIR and mixing kernels, cascade, split, PCM blocks
set(level_headphone 3)  # the headphone engine and its fused passes
set(level_speaker 3)    # the speaker engine and its fused passes
set(level_api 4)        # the effect handle and the public entry points
set(level_stream 5)     # the streaming layer over the public entry points

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<src folder> -P check_layout.cmake")
endif()

set(problems "")
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(folder STREQUAL file)
    continue()  # files at the top of src/ (none hold code)
  endif()
  if(NOT DEFINED level_${folder})
    list(APPEND problems "${file}: folder '${folder}' has no level in check_layout.cmake")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED level_${target})
      list(APPEND problems "${file}: includes from unknown folder '${target}'")
    elseif(NOT level_${target} LESS level_${folder})
      list(APPEND problems "${file}: includes ${target}/ (level ${level_${target}}), not below ${folder}/ (level ${level_${folder}})")
    endif()
  endforeach()
endforeach()

# Every source file of the library's folders is in the explicit list (the
# streaming layer keeps its own list).
include(${SRC}/sources.cmake)
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.cpp)
foreach(file IN LISTS sources)
  if(file MATCHES "^stream/")
    continue()
  endif()
  list(FIND SUR_SOURCE_NAMES "${file}" at)
  if(at LESS 0)
    list(APPEND problems "${file}: not in src/sources.cmake")
  endif()
endforeach()
foreach(name IN LISTS SUR_SOURCE_NAMES)
  if(NOT EXISTS ${SRC}/${name})
    list(APPEND problems "src/sources.cmake names ${name}, which does not exist")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "source layout:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "source layout: ${count} files, every include points downward")
