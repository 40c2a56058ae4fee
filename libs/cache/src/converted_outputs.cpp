/*
 * Stores, looks up and removes records of converted outputs in the converted_outputs table, each
 * operation holding the connection lock through detail::with_lock. A single lookup returns the
 * newest row whose source path or normalized source path equals the given path and whose
 * fingerprint matches. The batch lookup instead scans every row once under the lock, keeps the
 * rows matching any asked key by either path, and sorts each key's rows newest first after the
 * lock is released, so one scan answers any number of keys.
 */
#include "corvantis/cache/converted_outputs.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache_db_state.hpp"

namespace corvantis::cache {

namespace {

// The fourteen columns in the order read_output_row reads them and kInsert binds them; changing
// one means changing all three together, with kRowidColumn staying just past the last.
#define CORVANTIS_OUTPUT_COLUMNS                                                               \
  "output_path, normalized_output_path, source_path, normalized_source_path, "                 \
  "source_fingerprint, output_fingerprint, target_lufs, ceiling_dbtp, mode, applied_gain_db, " \
  "measured_output_lufs, measured_output_dbtp, created_at_utc, output_size_bytes"

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO converted_outputs ( " CORVANTIS_OUTPUT_COLUMNS
    " ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14 )";

// ?1 is compared with both the source path and its normalized form; among matches the latest
// created_at_utc wins, and rows sharing that time stamp come in no set order, unlike newest_first.
constexpr const char* kFind =
    "SELECT " CORVANTIS_OUTPUT_COLUMNS
    " FROM converted_outputs WHERE (source_path = ?1 OR normalized_source_path = ?1)"
    " AND source_fingerprint = ?2 ORDER BY created_at_utc DESC LIMIT 1";

// Every row with its rowid, in no order: sorting the whole record would cost more than the
// scan, and only the rows asked for need an order.
constexpr const char* kAll = "SELECT " CORVANTIS_OUTPUT_COLUMNS ", rowid FROM converted_outputs";
// The rowid comes after the fourteen output columns and only breaks ties between equal time
// stamps.
constexpr int kRowidColumn = 14;

#undef CORVANTIS_OUTPUT_COLUMNS

// The columns of kFind and kAll that name the source.
constexpr int kSourcePathColumn = 2;
constexpr int kNormalizedSourcePathColumn = 3;
constexpr int kSourceFingerprintColumn = 4;

// A row is deleted only when all five values match; normalized paths, measurements and size are
// not compared, and every matching row goes.
constexpr const char* kRemove =
    "DELETE FROM converted_outputs WHERE output_path = ?1 AND source_path = ?2"
    " AND source_fingerprint = ?3 AND output_fingerprint = ?4 AND created_at_utc = ?5";

// Casting to BLOB orders the paths by their bytes rather than by any collation on the column.
constexpr const char* kPaths =
    "SELECT DISTINCT output_path FROM converted_outputs ORDER BY CAST(output_path AS BLOB)";

// The current row of a statement that selects the output columns in their order.
CacheResult<ConvertedOutput> read_output_row(sqlite3_stmt* stmt) {
  ConvertedOutput row;
  detail::RowReader r(stmt);
  r.read(0, row.output_path);
  r.read(1, row.normalized_output_path);
  r.read(2, row.source_path);
  r.read(3, row.normalized_source_path);
  r.read(4, row.source_fingerprint);
  r.read(5, row.output_fingerprint);
  r.read(6, row.target_lufs);
  r.read(7, row.ceiling_dbtp);
  r.read(8, row.mode);
  r.read(9, row.applied_gain_db);
  r.read(10, row.measured_output_lufs);
  r.read(11, row.measured_output_dbtp);
  r.read(12, row.created_at_utc);
  r.read(13, row.output_size_bytes);
  // Every read above is attempted, but the reader skips reads after its first failure, so the
  // error returned is the first bad column's.
  if (!r.ok()) return tl::make_unexpected(*r.error());
  return row;
}

// A column's text as stored, without a copy (empty for NULL); valid until the next step.
std::string_view column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

// A path and a fingerprint as one lookup text (the fingerprint's length first, so that no two
// pairs give one text).
std::string source_text(std::string_view path, std::string_view fingerprint) {
  // Fingerprint "ab" with path "c" gives "2:abc", while fingerprint "a" with path "bc" gives
  // "1:abc"; without the length both would be "abc".
  std::string text = std::to_string(fingerprint.size());
  text.push_back(':');
  text.append(fingerprint);
  text.append(path);
  return text;
}

// A row found for a key, with what orders it among the key's rows.
struct FoundRow {
  ConvertedOutput row;
  std::int64_t rowid = 0;
};
using Asked = std::unordered_map<std::string, std::vector<std::size_t>>;  // lookup text: keys

// Steps `stmt` (kAll) to its end and adds each row of an asked source to its keys' lists.
CacheResult<void> collect_asked_rows(detail::Statement& stmt, const Asked& asked,
                                     std::vector<std::vector<FoundRow>>& found) {
  // Ends only on a step failure or after the last row; rows of sources nobody asked for are
  // skipped without conversion.
  for (;;) {
    auto has_row = stmt.step();
    if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
    if (!*has_row) return {};
    // Only the rows of an asked source are read whole.
    const std::string_view fingerprint = column_text(stmt.get(), kSourceFingerprintColumn);
    const std::string_view path = column_text(stmt.get(), kSourcePathColumn);
    const std::string_view display = column_text(stmt.get(), kNormalizedSourcePathColumn);
    // A key matches a row when its path equals the row's source path or its normalized source
    // path, as in kFind.
    const auto by_path = asked.find(source_text(path, fingerprint));
    const auto by_display =
        display == path ? asked.end() : asked.find(source_text(display, fingerprint));
    if (by_path == asked.end() && by_display == asked.end()) continue;
    auto row = read_output_row(stmt.get());
    if (!row) return tl::make_unexpected(std::move(row.error()));
    const std::int64_t rowid = sqlite3_column_int64(stmt.get(), kRowidColumn);
    for (const auto& match : {by_path, by_display}) {
      if (match == asked.end()) continue;
      // Keys repeated in the request share one map entry listing all their indexes, so each copy
      // receives the same rows.
      for (const std::size_t key : match->second) found[key].push_back({*row, rowid});
    }
  }
}

// Newest first; of one time stamp, the row written last (the highest rowid) first.
std::vector<ConvertedOutput> newest_first(std::vector<FoundRow>&& rows) {
  std::sort(rows.begin(), rows.end(), [](const FoundRow& a, const FoundRow& b) {
    if (a.row.created_at_utc != b.row.created_at_utc) {
      return a.row.created_at_utc > b.row.created_at_utc;
    }
    return a.rowid > b.rowid;
  });
  std::vector<ConvertedOutput> sorted;
  sorted.reserve(rows.size());
  for (FoundRow& found : rows) sorted.push_back(std::move(found.row));
  return sorted;
}

}  // namespace

// The insert is prepared for this call only; a missing output size is bound as NULL.
CacheResult<void> CacheDb::record_converted_output(const ConvertedOutput& row) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    auto stmt = connection.prepare(kInsert);
    if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
    stmt->text(1, row.output_path)
        .text(2, row.normalized_output_path)
        .text(3, row.source_path)
        .text(4, row.normalized_source_path)
        .text(5, row.source_fingerprint)
        .text(6, row.output_fingerprint)
        .f64(7, row.target_lufs)
        .f64(8, row.ceiling_dbtp)
        .text(9, row.mode)
        .f64(10, row.applied_gain_db)
        .optional_f64(11, row.measured_output_lufs)
        .optional_f64(12, row.measured_output_dbtp)
        .i64(13, row.created_at_utc);
    if (row.output_size_bytes) {
      stmt->i64(14, *row.output_size_bytes);
    } else {
      stmt->null(14);
    }
    return stmt->run();
  });
}

CacheResult<std::optional<ConvertedOutput>> CacheDb::find_converted_output(
    std::string_view source_path, std::string_view source_fingerprint) const {
  return detail::with_lock(
      *this, [&](detail::Connection& connection) -> CacheResult<std::optional<ConvertedOutput>> {
        auto stmt = connection.prepare(kFind);
        if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
        stmt->text(1, source_path).text(2, source_fingerprint);
        auto has_row = stmt->step();
        if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
        // No matching row gives an empty optional rather than an error.
        if (!*has_row) return std::optional<ConvertedOutput>{};

        auto row = read_output_row(stmt->get());
        if (!row) return tl::make_unexpected(std::move(row.error()));
        return std::optional<ConvertedOutput>{std::move(*row)};
      });
}

CacheResult<std::vector<std::vector<ConvertedOutput>>> CacheDb::find_converted_outputs(
    const std::vector<ConvertedSourceKey>& keys) const {
  using Found = std::vector<std::vector<ConvertedOutput>>;
  Asked asked;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    asked[source_text(keys[i].source_path, keys[i].source_fingerprint)].push_back(i);
  }
  // One list per key, indexed like keys, so the results keep the keys' order, and a key with no
  // rows gets an empty list.
  std::vector<std::vector<FoundRow>> rows(keys.size());
  // With no keys the lock is never taken and the result is an empty vector.
  if (!keys.empty()) {
    auto collected =
        detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
          auto stmt = connection.prepare(kAll);
          if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
          return collect_asked_rows(*stmt, asked, rows);
        });
    if (!collected) return tl::make_unexpected(std::move(collected.error()));
  }
  Found found;
  found.reserve(keys.size());
  // Sorting runs here, after the lock is released, so other operations are not held up by it.
  for (auto& key_rows : rows) found.push_back(newest_first(std::move(key_rows)));
  return found;
}

CacheResult<void> CacheDb::remove_converted_output(const ConvertedOutput& row) const {
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    auto stmt = connection.prepare(kRemove);
    if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
    stmt->text(1, row.output_path)
        .text(2, row.source_path)
        .text(3, row.source_fingerprint)
        .text(4, row.output_fingerprint)
        .i64(5, row.created_at_utc);
    return stmt->run();
  });
}

CacheResult<std::vector<std::string>> CacheDb::converted_output_paths() const {
  return detail::with_lock(
      *this, [](detail::Connection& connection) -> CacheResult<std::vector<std::string>> {
        auto stmt = connection.prepare(kPaths);
        if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
        std::vector<std::string> paths;
        for (;;) {
          auto has_row = stmt->step();
          if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
          if (!*has_row) return paths;
          std::string path;
          // A fresh reader per row, since a reader keeps its first failure for good.
          detail::RowReader r(stmt->get());
          r.read(0, path);
          if (!r.ok()) return tl::make_unexpected(*r.error());
          paths.push_back(std::move(path));
        }
      });
}

}  // namespace corvantis::cache
