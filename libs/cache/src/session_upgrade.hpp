#pragma once

#include "cache_db_state.hpp"

namespace corvantis::cache::detail {

// Whether `table` has a column named `column`.
bool has_column(sqlite3* db, std::string_view table, std::string_view column);

// Gives the saved session its `error_kind` column when it has none, and the rows stored
// before it existed their kinds, once, in one transaction: another process doing the same
// meanwhile is no error, and no row is classified twice.
CacheResult<void> add_session_error_kinds(Connection& connection);

}  // namespace corvantis::cache::detail
