/*
 * Returns the build's commit, dirty flag, lock hash and app version, all copied from the
 * compiled-in build_values constants.
 */
#include "build_identity_values.hpp"
#include "corvantis/desktop/startup.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {

BuildIdentity current_build_identity() {
  return {std::string(build_values::kGitCommit), build_values::kGitDirty,
          std::string(build_values::kLockHash), std::string(build_values::kAppVersion)};
}

}  // namespace corvantis::desktop
