# Read by ctest when it runs (a test program's include file sets TEST_PROGRAM, WORKING_DIR,
# TIMEOUT_SECONDS, LIST_TIMEOUT_SECONDS, TESTS_PER_PROCESS and SLOW_SUITES): the tests of each
# suite of the GoogleTest program, run a few at a time in one process. A process per test costs
# the sanitizer build about a tenth of a second of CPU at each start, more than most of its
# tests take; a process for a whole table would have to fit every row, however many are added,
# in one test's timeout.
#
# A suite of at most TESTS_PER_PROCESS tests is one ctest test, "Suite.*". A longer one is
# dealt out in turn to the fewest processes that hold at most that many each (neighbouring rows
# of a table often cost alike), "Suite.* (2 of 5)". Each test of a suite named in SLOW_SUITES
# has a process of its own, named after it. Whatever the split, a failing test's name is in its
# process's output.
if(NOT EXISTS "${TEST_PROGRAM}")
  get_filename_component(missing "${TEST_PROGRAM}" NAME)
  add_test(${missing}_NOT_BUILT ${missing}_NOT_BUILT)
  return()
endif()

execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                TIMEOUT ${LIST_TIMEOUT_SECONDS}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE listing_errors
                RESULT_VARIABLE listing_status)
if(NOT listing_status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${listing_status}):\n"
                      "${listing}${listing_errors}")
endif()

# corvantis_suite_test(<name> <gtest filter>): one process of the program.
macro(corvantis_suite_test name filter)
  add_test("${name}" "${TEST_PROGRAM}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${WORKING_DIR}"
                                            TIMEOUT ${TIMEOUT_SECONDS})
endmacro()

# corvantis_suite_tests(<suite> <its tests' full names>): the suite's processes.
function(corvantis_suite_tests suite tests)
  list(LENGTH tests count)
  list(FIND SLOW_SUITES "${suite}" slow)
  if(slow GREATER -1)
    set(processes ${count})
  else()
    math(EXPR processes "(${count} + ${TESTS_PER_PROCESS} - 1) / ${TESTS_PER_PROCESS}")
  endif()
  if(processes LESS_EQUAL 1)
    corvantis_suite_test("${suite}.*" "${suite}.*")
    return()
  endif()
  math(EXPR last "${processes} - 1")
  foreach(first RANGE ${last})
    set(names)
    foreach(index RANGE ${first} ${count} ${processes})
      if(index LESS count)
        list(GET tests ${index} name)
        list(APPEND names "${name}")
      endif()
    endforeach()
    if(processes EQUAL count)
      corvantis_suite_test("${names}" "${names}")
    else()
      math(EXPR number "${first} + 1")
      list(JOIN names ":" filter)
      corvantis_suite_test("${suite}.* (${number} of ${processes})" "${filter}")
    endif()
  endforeach()
endfunction()

# A suite's line starts the line and ends with a dot, before a typed suite's comment; its tests'
# lines are indented by two, before a parameter's comment; whatever else the program prints has
# neither form.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite)
set(tests)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    if(suite)
      corvantis_suite_tests("${suite}" "${tests}")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(tests)
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
    list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(suite)
  corvantis_suite_tests("${suite}" "${tests}")
endif()
