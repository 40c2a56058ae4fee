#include "corvantis/cache/file_fingerprints.hpp"

#include "cache_db_state.hpp"

namespace corvantis::cache {

namespace {

// The two stores share one shape: the path, the file's identity and state, one text (the
// fingerprint or the probe's record) and the time the row was recorded.
struct StoreTable {
  const char* select;
  const char* insert;
};

constexpr StoreTable kFingerprints{
    "SELECT path, device, inode, file_size, mtime_ns, ctime_ns, fingerprint, recorded_at_utc"
    " FROM file_fingerprints WHERE path = ?1",
    "INSERT OR REPLACE INTO file_fingerprints ( path, device, inode, file_size, mtime_ns,"
    " ctime_ns, fingerprint, recorded_at_utc ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"};

constexpr StoreTable kProbes{
    "SELECT path, device, inode, file_size, mtime_ns, ctime_ns, source_json, recorded_at_utc"
    " FROM file_probes WHERE path = ?1",
    "INSERT OR REPLACE INTO file_probes ( path, device, inode, file_size, mtime_ns,"
    " ctime_ns, source_json, recorded_at_utc ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"};

template <typename Row>
CacheResult<std::optional<Row>> select_row(detail::Connection& connection, const StoreTable& table,
                                           std::string Row::*text, std::string_view path) {
  auto stmt = connection.cached(table.select);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  stmt->text(1, path);
  auto has_row = stmt->step();
  if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<Row>{};

  Row row;
  row.path = std::string(path);  // the stored bytes need not be UTF-8
  detail::RowReader r(stmt->get());
  r.read_u64_bits(1, row.device);
  r.read_u64_bits(2, row.inode);
  r.read_u64_bits(3, row.file_size);
  r.read(4, row.mtime_ns);
  r.read(5, row.ctime_ns);
  r.read(6, row.*text);
  r.read(7, row.recorded_at_utc);
  if (!r.ok()) return tl::make_unexpected(*r.error());
  return std::optional<Row>{std::move(row)};
}

template <typename Row>
CacheResult<std::optional<Row>> get_row(const CacheDb& cache, const StoreTable& table,
                                        std::string Row::*text, std::string_view path) {
  return detail::with_lock(cache, [&](detail::Connection& connection) {
    return select_row(connection, table, text, path);
  });
}

template <typename Row>
CacheResult<void> put_rows(const CacheDb& cache, const StoreTable& table, std::string Row::*text,
                           const std::vector<Row>& rows) {
  if (rows.empty()) return {};
  return detail::with_lock(cache, [&](detail::Connection& connection) -> CacheResult<void> {
    if (auto begin = connection.execute("BEGIN DEFERRED"); !begin) return begin;
    detail::TransactionGuard guard(connection.db());
    {
      auto insert = connection.cached(table.insert);
      if (!insert) return tl::make_unexpected(std::move(insert.error()));
      for (const auto& row : rows) {
        insert->text(1, row.path)
            .i64(2, static_cast<std::int64_t>(row.device))
            .i64(3, static_cast<std::int64_t>(row.inode))
            .i64(4, static_cast<std::int64_t>(row.file_size))
            .i64(5, row.mtime_ns)
            .i64(6, row.ctime_ns)
            .text(7, row.*text)
            .i64(8, row.recorded_at_utc);
        if (auto done = insert->run(); !done) return done;
        sqlite3_reset(insert->get());
      }
    }
    return connection.execute("COMMIT");
  });
}

}  // namespace

CacheResult<std::optional<FileFingerprintRow>> CacheDb::get_file_fingerprint(
    std::string_view path) const {
  return get_row(*this, kFingerprints, &FileFingerprintRow::fingerprint, path);
}

CacheResult<void> CacheDb::put_file_fingerprints(
    const std::vector<FileFingerprintRow>& rows) const {
  return put_rows(*this, kFingerprints, &FileFingerprintRow::fingerprint, rows);
}

CacheResult<std::optional<FileProbeRow>> CacheDb::get_file_probe(std::string_view path) const {
  return get_row(*this, kProbes, &FileProbeRow::source_json, path);
}

CacheResult<std::vector<std::optional<FileProbeRow>>> CacheDb::get_file_probes(
    const std::vector<std::string>& paths) const {
  return detail::lookup_each(
      *this, paths, [](detail::Connection& connection, const std::string& path) {
        return select_row(connection, kProbes, &FileProbeRow::source_json, path);
      });
}

CacheResult<void> CacheDb::put_file_probes(const std::vector<FileProbeRow>& rows) const {
  return put_rows(*this, kProbes, &FileProbeRow::source_json, rows);
}

}  // namespace corvantis::cache
