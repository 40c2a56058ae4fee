/*
 * Reads, saves, clears and copies the session's track rows in active_session_tracks, each method
 * under detail::with_lock. load_session_tracks returns the rows in sort_order. save_session_tracks
 * hands the list to write_session_rows inside one immediate transaction. keep_session_tracks_copy
 * copies the whole table into kept_session_tracks under the next copy number, creating that table
 * and its error_kind column when needed. clear_session_tracks and remove_session_track each run a
 * single DELETE with no explicit transaction.
 */
#include "corvantis/cache/session_tracks.hpp"

#include "cache_db_state.hpp"
#include "session_save.hpp"
#include "session_upgrade.hpp"

namespace corvantis::cache {

namespace {

// Rows with equal sort_order come back in whatever order SQLite picks.
constexpr const char* kLoad =
    "SELECT track_id, source_path, stage, selected, sort_order, plan_json, plan_revision,"
    " error_message, completed_output_path, updated_at_utc, error_kind FROM active_session_tracks"
    " ORDER BY sort_order ASC";

constexpr const char* kDeleteAll = "DELETE FROM active_session_tracks";

// Copies of the saved session, kept when the page starts a new library in place of one it
// could not restore. Made on first use, so a database that never needed one has no such table.
constexpr const char* kCreateKept =
    "CREATE TABLE IF NOT EXISTS kept_session_tracks ("
    " copy_number INTEGER NOT NULL,"
    " kept_at_utc INTEGER NOT NULL,"
    " track_id TEXT NOT NULL,"
    " source_path TEXT,"
    " stage TEXT,"
    " selected INTEGER,"
    " sort_order INTEGER,"
    " plan_json TEXT,"
    " plan_revision INTEGER,"
    " error_message TEXT,"
    " completed_output_path TEXT,"
    " updated_at_utc INTEGER,"
    " error_kind TEXT,"
    " PRIMARY KEY (copy_number, track_id)"
    ")";
// COALESCE turns the MAX of an empty table, which is NULL, into 0, so the first copy is number 1.
// Each later copy is one above the highest stored; for example, stored copies 1 and 3 give 4.
constexpr const char* kNextCopy =
    "SELECT COALESCE(MAX(copy_number), 0) + 1 FROM kept_session_tracks";
// Copies every current row in one statement, each tagged with the same number and time. An empty
// session adds no rows, so the next copy reuses that number.
constexpr const char* kKeepCopy =
    "INSERT INTO kept_session_tracks (copy_number, kept_at_utc, track_id, source_path, stage,"
    " selected, sort_order, plan_json, plan_revision, error_message, completed_output_path,"
    " updated_at_utc, error_kind) SELECT ?1, ?2, track_id, source_path, stage, selected,"
    " sort_order, plan_json, plan_revision, error_message, completed_output_path, updated_at_utc,"
    " error_kind FROM active_session_tracks";
constexpr const char* kDeleteOne = "DELETE FROM active_session_tracks WHERE track_id = ?1";

}  // namespace

CacheResult<std::vector<SessionTrackRow>> CacheDb::load_session_tracks() const {
  return detail::with_lock(
      *this, [&](detail::Connection& connection) -> CacheResult<std::vector<SessionTrackRow>> {
        auto stmt = connection.prepare(kLoad);
        if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
        std::vector<SessionTrackRow> rows;
        for (;;) {
          auto has_row = stmt->step();
          if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
          if (!*has_row) break;
          SessionTrackRow row;
          detail::RowReader r(stmt->get());
          r.read(3, row.selected);
          r.read(0, row.track_id);
          r.read(1, row.source_path);
          r.read(2, row.stage);
          r.read(4, row.sort_order);
          r.read(5, row.plan_json);
          r.read(6, row.plan_revision);
          r.read(7, row.error_message);
          r.read(8, row.completed_output_path);
          r.read(9, row.updated_at_utc);
          r.read(10, row.error_kind);
          // A single check after all the reads returns the first read failure and drops the row.
          if (!r.ok()) return tl::make_unexpected(*r.error());
          rows.push_back(std::move(row));
        }
        return rows;
      });
}

CacheResult<void> CacheDb::save_session_tracks(const std::vector<SessionTrackRow>& rows) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    // The write lock first: a transaction that read before it wrote could not wait for
    // another connection's write and would fail at once.
    if (auto begin = connection.execute("BEGIN IMMEDIATE"); !begin) return begin;
    detail::TransactionGuard guard(connection.db());
    // Every statement is finalized before the commit.
    if (auto written = detail::write_session_rows(connection, rows); !written) return written;
    return connection.execute("COMMIT");
  });
}

CacheResult<void> CacheDb::clear_session_tracks() const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    // A single DELETE is atomic by itself, so no explicit transaction is needed.
    return connection.execute(kDeleteAll);
  });
}

CacheResult<void> CacheDb::keep_session_tracks_copy(std::int64_t kept_at_utc) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    // Holding the write lock from the start keeps another writer from taking the same copy number
    // between the MAX query and the insert.
    if (auto begin = connection.execute("BEGIN IMMEDIATE"); !begin) return begin;
    detail::TransactionGuard guard(connection.db());
    if (auto created = connection.execute(kCreateKept); !created) return created;
    // Copies kept before errors had kinds have no such column.
    if (!detail::has_column(connection.db(), "kept_session_tracks", "error_kind")) {
      auto added = connection.execute("ALTER TABLE kept_session_tracks ADD COLUMN error_kind TEXT");
      if (!added) return added;
    }
    // This initial value is always overwritten, since an aggregate query returns exactly one row.
    std::int64_t copy_number = 1;
    {
      auto next = connection.prepare(kNextCopy);
      if (!next) return tl::make_unexpected(std::move(next.error()));
      auto has_row = next->step();
      if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
      copy_number = sqlite3_column_int64(next->get(), 0);
    }
    {
      auto copy = connection.prepare(kKeepCopy);
      if (!copy) return tl::make_unexpected(std::move(copy.error()));
      // Only the copy number and time are bound; every other value comes from the live table.
      copy->i64(1, copy_number).i64(2, kept_at_utc);
      if (auto done = copy->run(); !done) return done;
    }  // finalized before the commit
    return connection.execute("COMMIT");
  });
}

CacheResult<void> CacheDb::remove_session_track(std::string_view track_id) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    auto stmt = connection.prepare(kDeleteOne);
    if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
    stmt->text(1, track_id);
    // An id with no row deletes nothing and returns run's success, not a not-found error.
    return stmt->run();
  });
}

}  // namespace corvantis::cache
