/*
 * The public entry point hands `folder` to the detail version of the same call.
 */
#include "corvantis/processor/temporaries.hpp"

#include "output_commit.hpp"

namespace corvantis::processor {

void remove_stale_temporaries(const std::filesystem::path& folder) {
  detail::remove_stale_temporaries(folder);
}

}  // namespace corvantis::processor
