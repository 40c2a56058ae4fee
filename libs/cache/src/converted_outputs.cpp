#include "corvantis/cache/converted_outputs.hpp"

#include "cache_db_state.hpp"

namespace corvantis::cache {

namespace {

#define CORVANTIS_OUTPUT_COLUMNS                                                               \
  "output_path, normalized_output_path, source_path, normalized_source_path, "                 \
  "source_fingerprint, output_fingerprint, target_lufs, ceiling_dbtp, mode, applied_gain_db, " \
  "measured_output_lufs, measured_output_dbtp, created_at_utc"

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO converted_outputs ( " CORVANTIS_OUTPUT_COLUMNS
    " ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13 )";

constexpr const char* kFind =
    "SELECT " CORVANTIS_OUTPUT_COLUMNS
    " FROM converted_outputs WHERE (source_path = ?1 OR normalized_source_path = ?1)"
    " AND source_fingerprint = ?2 ORDER BY created_at_utc DESC LIMIT 1";

#undef CORVANTIS_OUTPUT_COLUMNS

constexpr const char* kPaths =
    "SELECT DISTINCT output_path FROM converted_outputs ORDER BY CAST(output_path AS BLOB)";

}  // namespace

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
        if (!*has_row) return std::optional<ConvertedOutput>{};

        ConvertedOutput row;
        detail::RowReader r(stmt->get());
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
        if (!r.ok()) return tl::make_unexpected(*r.error());
        return std::optional<ConvertedOutput>{std::move(row)};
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
          detail::RowReader r(stmt->get());
          r.read(0, path);
          if (!r.ok()) return tl::make_unexpected(*r.error());
          paths.push_back(std::move(path));
        }
      });
}

}  // namespace corvantis::cache
