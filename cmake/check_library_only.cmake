# Configures the source tree SOURCE in scratch directories as a machine
# with nothing but CMake and a compiler would: every optional dependency
# hidden. The library alone must configure, with a status line for each part
# left out; asking for a part whose dependency is missing must fail with a
# clear message.
#
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DCXX=... -DCC=... -P check_library_only.cmake
set(hidden
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  -DSUR_GTEST_SOURCE_DIR=${WORK}/no-googletest-sources)

function(configure name expect_success)
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} ${hidden} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(REMOVE_RECURSE ${WORK}/${name})
  set(text "${out}${err}")
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${text}")
  endif()
  if(NOT expect_success AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure succeeded although a required part is missing:\n${text}")
  endif()
  set(text "${text}" PARENT_SCOPE)
endfunction()

function(expect_text name fragment)
  string(FIND "${text}" "${fragment}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: expected \"${fragment}\" in:\n${text}")
  endif()
endfunction()

configure(library-only TRUE)
expect_text(library-only "Tests: not built: GoogleTest was not found")
expect_text(library-only "Benchmarks: not built: Google Benchmark was not found")
expect_text(library-only "The quorl-surround tool: not built: pkg-config was not found")

foreach(case
    "tests-required;-DSUR_BUILD_TESTS=ON;SUR_BUILD_TESTS=ON, but GoogleTest was not found"
    "benchmarks-required;-DSUR_BUILD_BENCHMARKS=ON;SUR_BUILD_BENCHMARKS=ON, but Google Benchmark was not found"
    "tool-required;-DSUR_BUILD_TOOLS=ON;SUR_BUILD_TOOLS=ON, but pkg-config was not found")
  list(GET case 0 name)
  list(GET case 1 option)
  list(GET case 2 fragment)
  configure(${name} FALSE ${option})
  expect_text(${name} "${fragment}")
endforeach()

configure(all-off TRUE -DSUR_BUILD_TESTS=OFF -DSUR_BUILD_BENCHMARKS=OFF -DSUR_BUILD_TOOLS=OFF)
expect_text(all-off "Tests: off (SUR_BUILD_TESTS=OFF)")
message(STATUS "library-only configuration: as expected")
