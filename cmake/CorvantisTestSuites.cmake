# Read by ctest when it runs (a test program's include file sets TEST_PROGRAM, WORKING_DIR,
# TIMEOUT_SECONDS and LIST_TIMEOUT_SECONDS): one test per suite of the GoogleTest program, which
# runs that suite's tests in one process. A process per test costs the sanitizer build about a
# tenth of a second of CPU at each start, more than most of its tests take.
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

# A suite's line starts the line and ends with a dot, before a typed suite's comment; the
# tests' lines are indented, and whatever else the program prints has no such form.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}.*" "${TEST_PROGRAM}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}.*" PROPERTIES WORKING_DIRECTORY "${WORKING_DIR}"
                                                 TIMEOUT ${TIMEOUT_SECONDS})
  endif()
endforeach()
