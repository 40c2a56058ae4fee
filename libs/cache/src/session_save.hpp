#pragma once

#include <vector>

#include "cache_db_state.hpp"

namespace corvantis::cache::detail {

// Makes the session table hold `rows`, inside the caller's transaction, writing only the rows
// that differ from those stored; a stored row that differs only in its time stamp keeps it.
CacheResult<void> write_session_rows(Connection& connection,
                                     const std::vector<SessionTrackRow>& rows);

}  // namespace corvantis::cache::detail
