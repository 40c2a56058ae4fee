/*
 * Stores and reads per-path rows in two SQLite tables, file_fingerprints and file_probes. The two
 * tables share their columns except for one text column and the probe's version. The templates
 * select_row, get_row and put_rows take a StoreTable of SQL and a pointer to the row's text
 * member, so each public method is a single call. The read_version and bind_version overloads add
 * the ninth column only for probe rows. Every method runs under detail::with_lock, and each write
 * puts all of its rows in one immediate transaction. stored_files and remove_stored_files work on
 * both tables at once, by path.
 */
#include "corvantis/cache/file_fingerprints.hpp"

#include <algorithm>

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
    "SELECT path, device, inode, file_size, mtime_ns, ctime_ns, source_json, recorded_at_utc,"
    " probe_version FROM file_probes WHERE path = ?1",
    "INSERT OR REPLACE INTO file_probes ( path, device, inode, file_size, mtime_ns,"
    " ctime_ns, source_json, recorded_at_utc, probe_version ) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
    " ?7, ?8, ?9)"};

// The version column of a probe row (a fingerprint row has none).
void read_version(detail::RowReader&, FileFingerprintRow&) {}
void read_version(detail::RowReader& r, FileProbeRow& row) {
  r.read(8, row.probe_version);
}
void bind_version(detail::Statement&, const FileFingerprintRow&) {}
void bind_version(detail::Statement& insert, const FileProbeRow& row) {
  insert.i64(9, row.probe_version);
}

// Takes the connection rather than the CacheDb, so it runs under a lock its caller already holds.
// It returns an empty optional when no row matches, and an error when the step or any column read
// fails.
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
  // These unsigned fields are read back from the int64 values that put_rows binds through
  // static_cast.
  r.read_u64_bits(1, row.device);
  r.read_u64_bits(2, row.inode);
  r.read_u64_bits(3, row.file_size);
  r.read(4, row.mtime_ns);
  r.read(5, row.ctime_ns);
  r.read(6, row.*text);
  r.read(7, row.recorded_at_utc);
  read_version(r, row);
  // The reads do not stop at a failure; this one check after all of them returns the reader's
  // error.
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
  // An empty list returns success without taking the lock or opening a transaction.
  if (rows.empty()) return {};
  return detail::with_lock(cache, [&](detail::Connection& connection) -> CacheResult<void> {
    // BEGIN IMMEDIATE takes the write lock before any insert, so the whole batch is written
    // together.
    if (auto begin = connection.execute("BEGIN IMMEDIATE"); !begin) return begin;
    detail::TransactionGuard guard(connection.db());
    {
      // The block closes before COMMIT, so the statement handle is out of scope when the
      // transaction ends.
      auto insert = connection.cached(table.insert);
      if (!insert) return tl::make_unexpected(std::move(insert.error()));
      for (const auto& row : rows) {
        // A value above INT64_MAX is stored as a negative number. INSERT OR REPLACE replaces any
        // stored row that conflicts with the new one rather than failing the batch.
        insert->text(1, row.path)
            .i64(2, static_cast<std::int64_t>(row.device))
            .i64(3, static_cast<std::int64_t>(row.inode))
            .i64(4, static_cast<std::int64_t>(row.file_size))
            .i64(5, row.mtime_ns)
            .i64(6, row.ctime_ns)
            .text(7, row.*text)
            .i64(8, row.recorded_at_utc);
        bind_version(*insert, row);
        if (auto done = insert->run(); !done) return done;
        // The reset lets the same prepared statement be bound and run for the next row. A failed
        // run returns at once, so COMMIT is never reached.
        sqlite3_reset(insert->get());
      }
    }
    return connection.execute("COMMIT");
  });
}

// The path in column 0 as stored, byte for byte (it need not be UTF-8).
std::string raw_path(sqlite3_stmt* stmt) {
  // Reading the column as a blob keeps SQLite from converting the bytes. A NULL column gives a
  // null pointer, which becomes an empty string.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0));
  return bytes != nullptr ? std::string(bytes, size) : std::string();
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

CacheResult<std::vector<StoredFile>> CacheDb::stored_files() const {
  return detail::with_lock(
      *this, [](detail::Connection& connection) -> CacheResult<std::vector<StoredFile>> {
        // UNION drops duplicate pairs, so a path stored in both tables with the same device is
        // listed once; if the two devices differ, that path appears twice.
        auto select = connection.prepare(
            "SELECT path, device FROM file_fingerprints UNION SELECT path, device FROM"
            " file_probes");
        if (!select) return tl::make_unexpected(std::move(select.error()));
        std::vector<StoredFile> files;
        for (;;) {
          auto has_row = select->step();
          if (!has_row) return tl::make_unexpected(std::move(has_row.error()));
          if (!*has_row) return files;
          // The device comes back as int64 and is cast to the unsigned bits that put_rows stored.
          files.push_back({raw_path(select->get()),
                           static_cast<std::uint64_t>(sqlite3_column_int64(select->get(), 1))});
        }
      });
}

CacheResult<void> CacheDb::remove_stored_files(const std::vector<std::string>& paths) const {
  // With nothing to remove, this returns success without opening a transaction.
  if (paths.empty()) return {};
  return detail::with_lock(*this, [&](detail::Connection& connection) -> CacheResult<void> {
    if (auto begin = connection.execute("BEGIN IMMEDIATE"); !begin) return begin;
    detail::TransactionGuard guard(connection.db());
    // Both tables' deletes share one transaction, so a path never stays in one table after leaving
    // the other. A path in neither table deletes nothing and is not an error.
    for (const char* sql : {"DELETE FROM file_fingerprints WHERE path = ?1",
                            "DELETE FROM file_probes WHERE path = ?1"}) {
      auto remove = connection.cached(sql);
      if (!remove) return tl::make_unexpected(std::move(remove.error()));
      for (const std::string& path : paths) {
        remove->text(1, path);
        if (auto done = remove->run(); !done) return done;
        sqlite3_reset(remove->get());
      }
    }
    return connection.execute("COMMIT");
  });
}

}  // namespace corvantis::cache
