/*
 * Test helper that runs a throwing callback under the CacheDb's lock through detail::with_lock,
 * discarding the result.
 */
#include <stdexcept>

#include "cache_db_state.hpp"
#include "corvantis/cache/testing/poison_lock.hpp"

namespace corvantis::cache::testing {

void poison_lock(const CacheDb& db) {
  (void)detail::with_lock(db, [](detail::Connection&) -> CacheResult<void> {
    throw std::runtime_error("poisoned for a test");
  });
}

}  // namespace corvantis::cache::testing
