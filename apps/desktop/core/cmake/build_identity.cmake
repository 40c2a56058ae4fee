# Writes the build identity header: the source revision, whether the tree had changes,
# the SHA-256 of the front end's package-lock.json and the application version. Run at
# every build; the header is rewritten only when a value changed.
#
# Inputs: SOURCE_DIR, LOCK_FILE, APP_VERSION, OUTPUT.

set(commit "")
set(dirty "false")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE commit_result ERROR_QUIET)
  if(NOT commit_result EQUAL 0)
    set(commit "")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE status RESULT_VARIABLE status_result ERROR_QUIET)
  if(status_result EQUAL 0 AND NOT status STREQUAL "")
    set(dirty "true")
  endif()
endif()
if(NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "")
endif()

set(lock_hash "")
if(EXISTS ${LOCK_FILE})
  file(SHA256 ${LOCK_FILE} lock_hash)
endif()

set(content "#pragma once
// Generated at build time by build_identity.cmake; do not edit.
#include <string_view>
namespace corvantis::desktop::build_values {
inline constexpr std::string_view kGitCommit = \"${commit}\";
inline constexpr bool kGitDirty = ${dirty};
inline constexpr std::string_view kLockHash = \"${lock_hash}\";
inline constexpr std::string_view kAppVersion = \"${APP_VERSION}\";
}  // namespace corvantis::desktop::build_values
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
