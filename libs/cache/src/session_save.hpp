#pragma once

#include <vector>

#include "cache_db_state.hpp"

namespace corvantis::cache::detail {

// Makes the session table hold exactly `rows`, inside the caller's transaction, writing only
// the rows that differ from those stored.
CacheResult<void> write_session_rows(Connection& connection,
                                     const std::vector<SessionTrackRow>& rows);

}  // namespace corvantis::cache::detail
