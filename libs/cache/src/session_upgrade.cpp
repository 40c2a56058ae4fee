// A saved session stored before errors had kinds gets them once, from the texts the releases
// before wrote (they are read for their meaning here and nowhere else). Prefixes are matched
// before the words inside a text, so a path that happens to hold a word names nothing.

#include "session_upgrade.hpp"

#include <string>

#include <fmt/format.h>

#include "corvantis/audio_core/enums.hpp"

namespace corvantis::cache::detail {
namespace {

using audio_core::ErrorKind;

// The texts older releases stored for these reasons.
constexpr std::string_view kSourceMissingText = "File not found on disk";
constexpr std::string_view kDestinationExistsStart = "Destination file already exists";
constexpr std::string_view kNameNotUtf8Start = "File name is not valid UTF-8";
constexpr std::string_view kCancelledWord = "cancelled";  // in any case of its letters

constexpr const char* kAddColumn = "ALTER TABLE active_session_tracks ADD COLUMN error_kind TEXT";

// ?1 the missing-file text, ?2 and ?3 the two starts, ?4 the word; ?5.. the kinds' names.
constexpr const char* kClassify =
    "UPDATE active_session_tracks SET error_kind = CASE"
    " WHEN error_message = ?1 THEN ?5"
    " WHEN substr(error_message, 1, length(?2)) = ?2 THEN ?6"
    " WHEN substr(error_message, 1, length(?3)) = ?3 THEN ?7"
    " WHEN stage = 'Cancelled' OR instr(lower(error_message), ?4) > 0 THEN ?8"
    " WHEN stage = 'Failed' AND plan_json IS NULL THEN ?9"
    " WHEN stage = 'Failed' THEN ?10"
    " ELSE ?11 END"
    " WHERE error_message IS NOT NULL";

CacheResult<void> classify_stored_errors(Connection& connection) {
  auto stmt = connection.prepare(kClassify);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  stmt->text(1, kSourceMissingText)
      .text(2, kDestinationExistsStart)
      .text(3, kNameNotUtf8Start)
      .text(4, kCancelledWord);
  const ErrorKind kinds[] = {ErrorKind::SourceMissing,  ErrorKind::DestinationExists,
                             ErrorKind::NameNotUtf8,    ErrorKind::CancelledByUser,
                             ErrorKind::AnalysisFailed, ErrorKind::ProcessingFailed,
                             ErrorKind::Other};
  int index = 5;
  for (const ErrorKind kind : kinds) stmt->text(index++, audio_core::to_string(kind));
  return stmt->run();
}

}  // namespace

bool has_column(sqlite3* db, std::string_view table, std::string_view column) {
  const std::string sql = fmt::format("SELECT {} FROM {} LIMIT 0", column, table);
  sqlite3_stmt* stmt = nullptr;
  const bool found = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  sqlite3_finalize(stmt);
  return found;
}

CacheResult<void> add_session_error_kinds(Connection& connection) {
  if (has_column(connection.db(), "active_session_tracks", "error_kind")) return {};
  if (auto begin = connection.execute("BEGIN IMMEDIATE"); !begin) return begin;
  TransactionGuard guard(connection.db());
  // Looked at again under the write lock: another process may have added it meanwhile.
  if (!has_column(connection.db(), "active_session_tracks", "error_kind")) {
    if (auto added = connection.execute(kAddColumn); !added) return added;
    if (auto classified = classify_stored_errors(connection); !classified) return classified;
  }
  return connection.execute("COMMIT");
}

}  // namespace corvantis::cache::detail
