#pragma once

// For tests of code that uses the store: makes the connection's lock poisoned, as an
// operation that failed unexpectedly while holding it would. Every later operation on
// any copy of the handle then fails with "Lock error". Not for production code.

#include "corvantis/cache/cache_db.hpp"

namespace corvantis::cache::testing {

void poison_lock(const CacheDb& db);

}  // namespace corvantis::cache::testing
