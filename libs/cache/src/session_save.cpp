// A save of the whole session writes only what differs from the stored rows: rows of tracks
// no longer in the list are deleted, new tracks inserted and changed rows rewritten. A row's
// time stamp is when it last changed: it is written with the row's other values and never
// alone, so a save in a new second leaves every unchanged row as it was. The table then holds
// what deleting every row and inserting the list would leave, but for the stamps of the rows
// that did not change, at a fraction of the writes: a library of thousands of tracks changes a
// few rows between two saves.

#include "session_save.hpp"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvantis::cache::detail {
namespace {

constexpr const char* kInsert =
    "INSERT INTO active_session_tracks ( track_id, source_path, stage, selected, sort_order,"
    " plan_json, plan_revision, error_message, completed_output_path, updated_at_utc,"
    " error_kind ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 )";
constexpr const char* kUpdate =
    "UPDATE active_session_tracks SET source_path = ?2, stage = ?3, selected = ?4,"
    " sort_order = ?5, plan_json = ?6, plan_revision = ?7, error_message = ?8,"
    " completed_output_path = ?9, updated_at_utc = ?10, error_kind = ?11 WHERE track_id = ?1";
constexpr const char* kDeleteAll = "DELETE FROM active_session_tracks";
constexpr const char* kDeleteOne = "DELETE FROM active_session_tracks WHERE track_id = ?1";
constexpr const char* kStored =
    "SELECT track_id, source_path, stage, selected, sort_order, plan_json, plan_revision,"
    " error_message, completed_output_path, updated_at_utc, error_kind FROM active_session_tracks";

// Binds the eleven fields of `row` in the order of the insert and the update.
void bind_row(Statement& stmt, const SessionTrackRow& row) {
  stmt.text(1, row.track_id)
      .text(2, row.source_path)
      .text(3, row.stage)
      .boolean(4, row.selected)
      .i64(5, row.sort_order)
      .optional_text(6, row.plan_json)
      .i64(7, row.plan_revision)
      .optional_text(8, row.error_message)
      .optional_text(9, row.completed_output_path)
      .i64(10, row.updated_at_utc)
      .optional_text(11, row.error_kind);
}

// Runs `sql` once per row given, each bound by `bind`.
template <typename Rows, typename Bind>
CacheResult<void> run_each(Connection& connection, const char* sql, const Rows& rows, Bind bind) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  for (const auto& row : rows) {
    bind(*stmt, row);
    if (auto done = stmt->run(); !done) return done;
    sqlite3_reset(stmt->get());
  }
  return {};
}

// Whether column `index` holds exactly what binding these values stores.
bool holds_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return false;
  const auto* chars = sqlite3_column_text(stmt, index);
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
  return bytes == text.size() && (bytes == 0 || std::memcmp(chars, text.data(), bytes) == 0);
}
bool holds_optional_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  if (!text) return sqlite3_column_type(stmt, index) == SQLITE_NULL;
  return holds_text(stmt, index, *text);
}
bool holds_integer(sqlite3_stmt* stmt, int index, std::int64_t value) {
  return sqlite3_column_type(stmt, index) == SQLITE_INTEGER &&
         sqlite3_column_int64(stmt, index) == value;
}

// Whether the stored row under the statement is `row` but for its time stamp, which need only
// read back as one (another tool may have stored something else there).
bool holds_row(sqlite3_stmt* stmt, const SessionTrackRow& row) {
  return holds_text(stmt, 1, row.source_path) && holds_text(stmt, 2, row.stage) &&
         holds_integer(stmt, 3, row.selected ? 1 : 0) && holds_integer(stmt, 4, row.sort_order) &&
         holds_optional_text(stmt, 5, row.plan_json) && holds_integer(stmt, 6, row.plan_revision) &&
         holds_optional_text(stmt, 7, row.error_message) &&
         holds_optional_text(stmt, 8, row.completed_output_path) &&
         sqlite3_column_type(stmt, 9) == SQLITE_INTEGER &&
         holds_optional_text(stmt, 10, row.error_kind);
}

bool has_repeated_id(const std::vector<SessionTrackRow>& rows) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    if (!ids.insert(row.track_id).second) return true;
  }
  return false;
}

// What the stored rows say of the list: which rows are stored as they are, which stored
// at all, and the stored ids the list no longer has.
struct StoredState {
  std::vector<bool> unchanged;
  std::vector<bool> stored;
  std::vector<std::string> gone;
};

CacheResult<StoredState> read_stored_state(Connection& connection,
                                           const std::vector<SessionTrackRow>& rows) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) position.emplace(rows[i].track_id, i);
  StoredState state{std::vector<bool>(rows.size()), std::vector<bool>(rows.size()), {}};
  auto stmt = connection.prepare(kStored);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
    if (!*has_row) break;
    sqlite3_stmt* row = stmt->get();
    const auto* id_chars = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    const std::string_view id(id_chars == nullptr ? "" : id_chars,
                              static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
    const auto found =
        sqlite3_column_type(row, 0) == SQLITE_TEXT ? position.find(id) : position.end();
    if (found == position.end()) {
      state.gone.emplace_back(id);
      continue;
    }
    state.stored[found->second] = true;
    state.unchanged[found->second] = holds_row(row, rows[found->second]);
  }
  return state;
}

CacheResult<void> replace_session_rows(Connection& connection,
                                       const std::vector<SessionTrackRow>& rows) {
  if (auto cleared = connection.execute(kDeleteAll); !cleared) return cleared;
  return run_each(connection, kInsert, rows, bind_row);
}

}  // namespace

CacheResult<void> write_session_rows(Connection& connection,
                                     const std::vector<SessionTrackRow>& rows) {
  // Two rows with one id fail as the plain insert of a full replace fails them.
  if (rows.empty() || has_repeated_id(rows)) return replace_session_rows(connection, rows);
  auto state = read_stored_state(connection, rows);
  if (!state) return tl::make_unexpected(std::move(state.error()));
  auto deleted = run_each(connection, kDeleteOne, state->gone,
                          [](Statement& stmt, const std::string& id) { stmt.text(1, id); });
  if (!deleted) return deleted;
  std::vector<const SessionTrackRow*> inserted, updated;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!state->stored[i]) {
      inserted.push_back(&rows[i]);
    } else if (!state->unchanged[i]) {
      updated.push_back(&rows[i]);
    }
  }
  const auto bind = [](Statement& stmt, const SessionTrackRow* row) { bind_row(stmt, *row); };
  if (auto done = run_each(connection, kUpdate, updated, bind); !done) return done;
  return run_each(connection, kInsert, inserted, bind);
}

}  // namespace corvantis::cache::detail
