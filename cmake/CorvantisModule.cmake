# Common compile settings for every target of the project.
# Results must be bit-identical whatever the optimisation: no fused multiply-add contraction.
add_compile_options(-ffp-contract=off)

# How much debug information the objects carry: empty keeps the build type's, "none" drops it
# (the optimised test build reads none), "lines" keeps only the line tables that sanitizer
# reports name their frames with. Code generation is the same whatever the choice.
set(CORVANTIS_DEBUG_INFO "" CACHE STRING "Debug information: empty (the build type's), none or lines")
set_property(CACHE CORVANTIS_DEBUG_INFO PROPERTY STRINGS "" none lines)
if(CORVANTIS_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(CORVANTIS_DEBUG_INFO STREQUAL "lines")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
elseif(NOT CORVANTIS_DEBUG_INFO STREQUAL "")
  message(FATAL_ERROR "CORVANTIS_DEBUG_INFO is empty, none or lines, not ${CORVANTIS_DEBUG_INFO}")
endif()

# Precompiled headers for the targets of many units: the standard library, JSON, fmt and
# tl::expected, plus GoogleTest for test programs, compiled once per target with its flags.
# Off by default: a unit that forgets an include would still compile with them. With GCC only
# for test programs whose own code is compiled at -O1 or less: GCC 12 loses the system-header
# mark of the standard library's lines inlined from a precompiled header and warns there
# (-Warray-bounds in std::string, a check that runs only from -O2), which -Werror fails.
option(CORVANTIS_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" OFF)
set(corvantis_precompiled
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <system_error> <thread>
    <utility> <vector> <fmt/format.h> <nlohmann/json.hpp> <tl/expected.hpp>)

# corvantis_precompiled_headers(<target> [TEST_PROGRAM] [<header>...]): the common precompiled
# headers and the given ones for a target of at least six units (for fewer, compiling the header
# costs about what it saves). TEST_PROGRAM: the target's own code is compiled at the test
# programs' optimisation.
function(corvantis_precompiled_headers target)
  cmake_parse_arguments(ARG "TEST_PROGRAM" "" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  set(compiler_ok OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(compiler_ok ON)
  elseif(ARG_TEST_PROGRAM AND CORVANTIS_TEST_PROGRAM_OPTIMISATION MATCHES "^-O[01g]?$")
    set(compiler_ok ON)
  endif()
  if(CORVANTIS_PRECOMPILED_HEADERS AND compiler_ok AND count GREATER_EQUAL 6)
    target_precompile_headers(${target} PRIVATE ${corvantis_precompiled}
                              ${ARG_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# corvantis_unity(<target> [ALONE <file>...]): the target compiles its files a few at a time in
# one unit (CMake's unity build): the heavy headers and the templates its files share are then
# compiled once per batch instead of once per file, which takes a quarter (a library) to a half
# (a test program) off its build. A file that cannot share a unit is named in ALONE and compiled
# by itself: one with a helper of the same name as another file's, one that poisons a name the
# others use. A file with options of its own is always compiled by itself.
option(CORVANTIS_UNITY
       "Compile the files of each library and test program a few at a time in one unit" ON)
function(corvantis_unity target)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  if(NOT CORVANTIS_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  foreach(file ${ARG_ALONE})
    set_source_files_properties(${file} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# corvantis_threaded_tests(<list> <file>...): in a ThreadSanitizer build, the test program whose
# files are in <list> is built from the given files alone (none: no test program), those of the
# tests that run threads, which alone run under it; elsewhere <list> stays whole.
function(corvantis_threaded_tests list)
  if(CORVANTIS_THREAD_SANITIZER)
    list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(${list} ${ARGN} PARENT_SCOPE)
  endif()
endfunction()

# corvantis_test_program(<target> TIMEOUT <seconds> [SLOW_SUITES <suite>...]): a GoogleTest
# program whose suites ctest finds when it runs (cmake/CorvantisTestSuites.cmake), each run as
# one test, or as several of at most eight of its tests, with the given timeout each; each test
# of a suite of SLOW_SUITES (a few tests of long enough to fill a timeout together) runs as a
# test of its own. The target test_programs builds every one of them.
#
# Its own code is compiled at CORVANTIS_TEST_PROGRAM_OPTIMISATION in an optimised build: what its
# tests run is mostly the libraries' code, which keeps the build's optimisation, while the code
# of its assertions and fixtures takes the optimiser about twice as long at -O2 as at -O1.
set(CORVANTIS_TEST_PROGRAM_OPTIMISATION "-O1" CACHE STRING
    "The optimisation of the test programs' own code in an optimised build")
function(corvantis_test_program target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SLOW_SUITES" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
       "set(TEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TIMEOUT_SECONDS ${ARG_TIMEOUT})
set(LIST_TIMEOUT_SECONDS 120)
set(TESTS_PER_PROCESS 8)
set(SLOW_SUITES [==[${ARG_SLOW_SUITES}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/CorvantisTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${target} PRIVATE ${CORVANTIS_TEST_PROGRAM_OPTIMISATION})
  endif()
  if(NOT TARGET test_programs)
    add_custom_target(test_programs)
  endif()
  add_dependencies(test_programs ${target})
endfunction()

function(corvantis_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(CORVANTIS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# corvantis_sanitizer_macro(<macro>): the code asks for a sanitizer by GCC's macro, which clang
# (up to version 14 at least) leaves undefined; a clang build gets it defined the same way.
macro(corvantis_sanitizer_macro name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_definitions(${name}=1)
  endif()
endmacro()

if(CORVANTIS_FUZZ AND NOT (CORVANTIS_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  message(FATAL_ERROR "CORVANTIS_FUZZ needs clang (CC=clang CXX=clang++) and CORVANTIS_SANITIZE")
endif()
if(CORVANTIS_SANITIZE)
  # Without the dynamic type check (vptr): the web engine is built without type information,
  # and the program's copies of the standard library's inline functions (shared_ptr's among
  # them) also serve the engine's calls, so the check would take the engine's own objects for
  # bad ones.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
  corvantis_sanitizer_macro(__SANITIZE_ADDRESS__)
elseif(CORVANTIS_THREAD_SANITIZER)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  corvantis_sanitizer_macro(__SANITIZE_THREAD__)
endif()

# corvantis_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                  [TEST_DEPS <targets>...] [BENCH_DEPS <targets>...]
#                  [SOURCES_ALONE <source files>...] [TESTS_ALONE <test files>...]
#                  [THREADED_TESTS <test files>...] [SLOW_SUITES <test suites>...])
#
# Declares the library corvantis_<name> from src/**/*.cpp with public headers in include/ (a few
# files in one unit, those of SOURCES_ALONE by themselves), the test executable <name>_tests
# from tests/*.cpp (a few files in one unit, those of TESTS_ALONE by themselves; in a
# ThreadSanitizer build, THREADED_TESTS alone; each test of SLOW_SUITES run by a process of its
# own, see corvantis_test_program) and, when present, the benchmark executable
# <name>_bench from bench/*.cpp. Test fixtures live in tests/ and are generated at run time.
function(corvantis_module name)
  cmake_parse_arguments(
    ARG "" ""
    "DEPS;PRIVATE_DEPS;TEST_DEPS;BENCH_DEPS;SOURCES_ALONE;TESTS_ALONE;THREADED_TESTS;SLOW_SUITES"
    ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(corvantis_${name} STATIC ${srcs})
  add_library(corvantis::${name} ALIAS corvantis_${name})
  target_include_directories(corvantis_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(corvantis_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  corvantis_target_options(corvantis_${name})
  corvantis_precompiled_headers(corvantis_${name})
  corvantis_unity(corvantis_${name} ALONE ${ARG_SOURCES_ALONE})

  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  corvantis_threaded_tests(test_srcs ${ARG_THREADED_TESTS})
  if(CORVANTIS_BUILD_TESTS AND test_srcs)
    add_executable(${name}_tests ${test_srcs})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                     ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE corvantis_${name} ${ARG_PRIVATE_DEPS}
                                                ${ARG_TEST_DEPS} corvantis::test_support
                                                GTest::gtest_main GTest::gmock)
    corvantis_target_options(${name}_tests)
    corvantis_precompiled_headers(${name}_tests TEST_PROGRAM <gtest/gtest.h> <gmock/gmock.h>)
    corvantis_unity(${name}_tests ALONE ${ARG_TESTS_ALONE})
    corvantis_test_program(${name}_tests TIMEOUT 600 SLOW_SUITES ${ARG_SLOW_SUITES})
  endif()

  file(GLOB bench_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(CORVANTIS_BUILD_BENCHMARKS AND bench_srcs)
    add_executable(${name}_bench ${bench_srcs})
    target_include_directories(${name}_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_bench PRIVATE corvantis_${name} ${ARG_PRIVATE_DEPS}
                                                ${ARG_BENCH_DEPS} benchmark::benchmark)
    corvantis_target_options(${name}_bench)
  endif()
endfunction()
