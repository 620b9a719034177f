# The optional parts of the build: the tests, the benchmarks and the
# quorl-surround tool. Each option is AUTO, ON or OFF:
#   AUTO  built when what it needs is found, with a status line otherwise
#   ON    built; what it needs missing is a configuration error
#   OFF   not built
# The library itself needs nothing but CMake and a C++ compiler.
#
# After sur_resolve_parts(), SUR_BUILD_TESTS, SUR_BUILD_BENCHMARKS and
# SUR_BUILD_TOOLS are plain ON or OFF for this directory and everything
# below it.

set(SUR_BUILD_TESTS AUTO CACHE STRING
    "Build the tests: AUTO (when GoogleTest is found), ON or OFF")
set(SUR_BUILD_BENCHMARKS AUTO CACHE STRING
    "Build the benchmarks: AUTO (when Google Benchmark is found), ON or OFF")
set(SUR_BUILD_TOOLS AUTO CACHE STRING
    "Build the quorl-surround tool: AUTO (when pkg-config, libsndfile and FFTW3 are found), ON or OFF")
foreach(part SUR_BUILD_TESTS SUR_BUILD_BENCHMARKS SUR_BUILD_TOOLS)
  set_property(CACHE ${part} PROPERTY STRINGS AUTO ON OFF)
endforeach()
set(SUR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, compiled when no installed GoogleTest package is found")
# Kept from earlier releases: the same as SUR_BUILD_BENCHMARKS=ON.
option(SUR_REQUIRE_BENCHMARKS "Fail when Google Benchmark is missing" OFF)

# Sets `var` (AUTO, ON or OFF) to ON or OFF from `found`; `what` names the
# part, `missing` says what it lacks.
function(sur_resolve_part var found what missing)
  string(TOUPPER "${${var}}" value)
  if(value STREQUAL "AUTO")
    if(found)
      message(STATUS "${what}: built")
      set(result ON)
    else()
      message(STATUS "${what}: not built: ${missing} (${var}=ON makes this an error)")
      set(result OFF)
    endif()
  elseif(${var})
    if(NOT found)
      message(FATAL_ERROR "${var}=ON, but ${missing}; install it or set ${var} to AUTO or OFF")
    endif()
    message(STATUS "${what}: built")
    set(result ON)
  else()
    message(STATUS "${what}: off (${var}=${${var}})")
    set(result OFF)
  endif()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

macro(sur_resolve_parts)
  # Tests: an installed GoogleTest package, or its sources.
  set(_sur_gtest OFF)
  if(NOT SUR_BUILD_TESTS STREQUAL "OFF")
    find_package(GTest CONFIG QUIET)
    if(GTest_FOUND OR EXISTS ${SUR_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(_sur_gtest ON)
    else()
      find_package(GTest QUIET)
      set(_sur_gtest ${GTest_FOUND})
    endif()
  endif()
  sur_resolve_part(SUR_BUILD_TESTS "${_sur_gtest}" "Tests"
                   "GoogleTest was not found (Debian: libgtest-dev)")

  # Benchmarks: Google Benchmark.
  if(SUR_REQUIRE_BENCHMARKS AND NOT SUR_BUILD_BENCHMARKS STREQUAL "OFF")
    set(SUR_BUILD_BENCHMARKS ON)
  endif()
  set(_sur_benchmark OFF)
  if(NOT SUR_BUILD_BENCHMARKS STREQUAL "OFF")
    find_package(benchmark QUIET)
    set(_sur_benchmark ${benchmark_FOUND})
  endif()
  sur_resolve_part(SUR_BUILD_BENCHMARKS "${_sur_benchmark}" "Benchmarks"
                   "Google Benchmark was not found (Debian: libbenchmark-dev)")
  if(SUR_BUILD_BENCHMARKS)
    set(SUR_REQUIRE_BENCHMARKS ON)
  endif()

  # The tool: host builds only, with pkg-config, libsndfile and FFTW3.
  set(_sur_tool OFF)
  set(_sur_tool_missing "")
  if(CMAKE_CROSSCOMPILING)
    set(_sur_tool_missing "it is built for the build machine only, not in a cross build")
  elseif(NOT SUR_BUILD_TOOLS STREQUAL "OFF")
    find_package(PkgConfig QUIET)
    if(NOT PKG_CONFIG_FOUND)
      set(_sur_tool_missing "pkg-config was not found (Debian: pkg-config)")
    else()
      pkg_check_modules(SUR_SNDFILE QUIET sndfile)
      pkg_check_modules(SUR_FFTW3 QUIET fftw3)
      if(NOT SUR_SNDFILE_FOUND)
        set(_sur_tool_missing "libsndfile was not found (Debian: libsndfile1-dev)")
      elseif(NOT SUR_FFTW3_FOUND)
        set(_sur_tool_missing "FFTW3 was not found (Debian: libfftw3-dev)")
      else()
        set(_sur_tool ON)
      endif()
    endif()
  endif()
  sur_resolve_part(SUR_BUILD_TOOLS "${_sur_tool}" "The quorl-surround tool" "${_sur_tool_missing}")
endmacro()
