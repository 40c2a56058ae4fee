/*
 * Opens the database and provides the connection-level pieces every store builds on.
 * open_cache_database creates the folder chain, checks the path, opens SQLite, sets write-ahead
 * logging, a 5 second busy timeout and NORMAL sync, runs the schema scripts, adds missing columns
 * and runs the session upgrade, in that order. A Connection hands out Statement objects. A cached
 * statement goes back to the StatementCache on release, reset and unbound, and a one-shot
 * statement is finalized. Statement keeps the first bind failure and reports it when stepped.
 * RowReader converts columns with strict storage-class and range checks and stops at its first
 * error.
 */
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "cache_db_state.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/audio_core/text.hpp"
#include "session_upgrade.hpp"

namespace corvantis::cache {

namespace detail {

namespace {

// Created in this order on every open; nothing is ever altered or dropped.
constexpr const char* kSchemaScript =
    "CREATE TABLE IF NOT EXISTS analysis_cache ("
    " source_path TEXT PRIMARY KEY,"
    " normalized_path TEXT NOT NULL,"
    " mtime INTEGER NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " container TEXT NOT NULL,"
    " codec TEXT NOT NULL,"
    " duration_seconds REAL NOT NULL,"
    " sample_rate INTEGER NOT NULL,"
    " channels INTEGER NOT NULL,"
    " bit_depth INTEGER,"
    " bitrate_bps INTEGER,"
    " title TEXT,"
    " artist TEXT,"
    " album TEXT,"
    " bpm INTEGER,"
    " initial_key TEXT,"
    " label TEXT,"
    " isrc TEXT,"
    " catalog_number TEXT,"
    " total_tracks TEXT,"
    " has_cover_art INTEGER NOT NULL,"
    " integrated_lufs REAL NOT NULL,"
    " short_term_max_lufs REAL NOT NULL,"
    " short_term_percentile_lufs REAL NOT NULL,"
    " representative_dj_lufs REAL NOT NULL,"
    " sample_peak_dbfs REAL NOT NULL,"
    " true_peak_dbtp REAL NOT NULL,"
    " is_silent_or_insufficient INTEGER NOT NULL,"
    " warnings TEXT NOT NULL,"
    " analyzed_at_utc INTEGER NOT NULL"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_analysis_lookup ON analysis_cache(normalized_path, mtime, "
    "file_size);\n"
    "CREATE INDEX IF NOT EXISTS idx_analysis_fingerprint ON analysis_cache(fingerprint);\n"
    "CREATE TABLE IF NOT EXISTS converted_outputs ("
    " output_path TEXT PRIMARY KEY,"
    " normalized_output_path TEXT NOT NULL,"
    " source_path TEXT NOT NULL,"
    " normalized_source_path TEXT NOT NULL,"
    " source_fingerprint TEXT NOT NULL,"
    " output_fingerprint TEXT NOT NULL,"
    " target_lufs REAL NOT NULL,"
    " ceiling_dbtp REAL NOT NULL,"
    " mode TEXT NOT NULL,"
    " applied_gain_db REAL NOT NULL,"
    " measured_output_lufs REAL,"
    " measured_output_dbtp REAL,"
    " created_at_utc INTEGER NOT NULL"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_converted_source ON converted_outputs(source_path, "
    "normalized_source_path);\n"
    "CREATE INDEX IF NOT EXISTS idx_converted_source_fingerprint ON "
    "converted_outputs(source_path, source_fingerprint);\n"
    "CREATE TABLE IF NOT EXISTS active_session_tracks ("
    " track_id TEXT PRIMARY KEY,"
    " source_path TEXT NOT NULL,"
    " stage TEXT NOT NULL,"
    " selected INTEGER NOT NULL,"
    " sort_order INTEGER NOT NULL,"
    " plan_json TEXT,"
    " plan_revision INTEGER NOT NULL,"
    " error_message TEXT,"
    " completed_output_path TEXT,"
    " updated_at_utc INTEGER NOT NULL,"
    " error_kind TEXT"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_session_sort ON active_session_tracks(sort_order);\n"
    "CREATE TABLE IF NOT EXISTS waveform_cache ("
    " fingerprint TEXT NOT NULL,"
    " schema_version INTEGER NOT NULL,"
    " sample_rate INTEGER NOT NULL,"
    " channels INTEGER NOT NULL,"
    " decoded_frames INTEGER NOT NULL,"
    " frames_per_bin INTEGER NOT NULL,"
    " bins_json TEXT NOT NULL,"
    " cached_at_utc INTEGER NOT NULL,"
    " PRIMARY KEY (fingerprint, schema_version)"
    ");\n";

// Kept beside the tables above, created after them: the fingerprint of a file, and what a
// probe of it found, each with the identity and state of the file it was read from.
constexpr const char* kFingerprintSchema =
    "CREATE TABLE IF NOT EXISTS file_fingerprints ("
    " path TEXT PRIMARY KEY,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " ctime_ns INTEGER NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " recorded_at_utc INTEGER NOT NULL"
    ");\n"
    "CREATE TABLE IF NOT EXISTS file_probes ("
    " path TEXT PRIMARY KEY,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " ctime_ns INTEGER NOT NULL,"
    " source_json TEXT NOT NULL,"
    " recorded_at_utc INTEGER NOT NULL,"
    " probe_version INTEGER NOT NULL DEFAULT 0"
    ");\n";

// Columns added to tables made before them, each with the value its older rows read as. A
// probe store made before its rows carried the probe's version gets that column; its rows read
// as version 0, which no probe has, and are probed again. An analysis made before the unfloored
// percentile was kept reads as having none; one made before its file's times were kept to the
// nanosecond, with the change time, has none, and no key finds it. An output recorded before its
// size was kept reads as one of no known size. Nothing else changes.
struct AddedColumn {
  // The table, column and definition are spliced into ALTER TABLE text unquoted, so each must be
  // SQL written as it should run.
  const char* table;
  const char* column;
  const char* definition;
};
// Applied in this order on every open, after both schema scripts have made the tables.
constexpr AddedColumn kAddedColumns[] = {
    {"file_probes", "probe_version", "INTEGER NOT NULL DEFAULT 0"},
    {"analysis_cache", "short_term_percentile_unfloored_lufs", "REAL"},
    {"analysis_cache", "mtime_ns", "INTEGER"},
    {"analysis_cache", "ctime_ns", "INTEGER"},
    {"converted_outputs", "output_size_bytes", "INTEGER"},
};

bool has_column(sqlite3* db, const AddedColumn& added) {
  return detail::has_column(db, added.table, added.column);
}

// Adds each column where it is missing; another process adding it meanwhile is no error.
bool add_missing_columns(sqlite3* db) {
  // A column that already exists is skipped, so running this on every open adds each column at
  // most once.
  for (const AddedColumn& added : kAddedColumns) {
    if (has_column(db, added)) continue;
    const std::string alter =
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", added.table, added.column, added.definition);
    // A failed ALTER is tolerated when the column exists afterwards, as when another process added
    // it between the check and the ALTER; otherwise the caller reports the connection's error.
    if (sqlite3_exec(db, alter.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK &&
        !has_column(db, added)) {
      return false;
    }
  }
  return true;
}

// Names a storage class for type-error messages; any code not matched here, SQLITE_NULL included,
// reads as "Null".
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

sqlite3_stmt* prepare_raw(sqlite3* db, std::string_view sql, unsigned flags, int& rc) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length means the SQL need not end in a NUL byte. The tail is discarded, so only
  // the first statement in the text is compiled. On failure the statement is finalized, which is
  // harmless when it is null.
  rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

}  // namespace

// Reports the connection's most recent failure, with the extended code that open_cache_database
// switches on.
DatabaseError sqlite_error(sqlite3* db) {
  return DatabaseError{DatabaseError::Kind::Sqlite, sqlite3_extended_errcode(db),
                       sqlite3_errmsg(db)};
}

CacheError database_failure(sqlite3* db) {
  return CacheError::database(sqlite_error(db));
}

// ---- statement cache ----

StatementCache::~StatementCache() {
  clear();
}

void StatementCache::clear() noexcept {
  for (auto& entry : entries_) sqlite3_finalize(entry.second);
  entries_.clear();
}

// A linear search by SQL text. The entry is removed while in use, so one statement is never handed
// out twice; a second concurrent request for the same SQL prepares a fresh one. The key string is
// moved out so it can be given back.
sqlite3_stmt* StatementCache::take(std::string_view sql, std::string* key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      if (key != nullptr) *key = std::move(it->first);
      entries_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

// Returned statements go to the back; past kCapacity the front one, which has waited longest, is
// finalized and dropped.
void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  entries_.emplace_back(std::move(sql), stmt);
  if (entries_.size() > kCapacity) {
    sqlite3_finalize(entries_.front().second);
    entries_.erase(entries_.begin());
  }
}

// ---- statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(other.home_),
      sql_(std::move(other.sql_)),
      bind_rc_(other.bind_rc_) {}

// A statement without a home came from prepare and is finalized. A cached one is reset and unbound
// before it goes back, so the next user starts clean. If storing it throws, it is finalized rather
// than lost.
void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (home_ == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  // A statement left stepping would hold a read transaction open.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  try {
    home_->give_back(std::move(sql_), stmt);
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

// Only the first bind failure is kept. Later binds still run, and step reports the failure before
// anything executes.
void Statement::note(int rc) {
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

// SQLITE_STATIC means SQLite does not copy the bytes, so the bound text must stay alive until the
// statement has stepped.
Statement& Statement::text(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay an empty TEXT.
  const char* data = value.data() != nullptr ? value.data() : "";
  note(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::optional_text(int index, const std::optional<std::string>& value) {
  if (value) return text(index, *value);
  return null(index);
}

Statement& Statement::i64(int index, std::int64_t value) {
  note(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::f64(int index, double value) {
  note(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::optional_f64(int index, std::optional<double> value) {
  if (value) return f64(index, *value);
  return null(index);
}

Statement& Statement::optional_i64(int index, std::optional<std::int64_t> value) {
  if (value) return i64(index, *value);
  return null(index);
}

Statement& Statement::null(int index) {
  note(sqlite3_bind_null(stmt_, index));
  return *this;
}

// A recorded bind failure stops the statement from running with a parameter left unbound.
CacheResult<bool> Statement::step() {
  if (bind_rc_ != SQLITE_OK) return tl::make_unexpected(database_failure(db_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::make_unexpected(database_failure(db_));
}

CacheResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return tl::make_unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

// ---- row reader ----

bool RowReader::begin(int) {
  // The index is unused; this only stops every read after the first error, so the error kept is
  // the first one.
  return !error_;
}

void RowReader::fail_type(int index) {
  const int type = sqlite3_column_type(stmt_, index);
  const char* name = sqlite3_column_name(stmt_, index);
  error_ = CacheError::database(
      {DatabaseError::Kind::InvalidColumnType, 0,
       fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(type), index,
                   name != nullptr ? name : "")});
}

void RowReader::fail_range(int index, std::int64_t value) {
  error_ = CacheError::database({DatabaseError::Kind::OutOfRange, 0,
                                 fmt::format("Integer {} out of range at index {}", value, index)});
}

// null_is_absent decides whether NULL means none or is a type error. REAL and TEXT are always type
// errors, with no coercion. Range example: a uint16 read of 70000 fails with "Integer 70000 out of
// range at index ...".
std::optional<std::int64_t> RowReader::integer(int index, std::int64_t lo, std::int64_t hi,
                                               bool null_is_absent, bool& absent) {
  absent = false;
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL && null_is_absent) {
    absent = true;
    return std::nullopt;
  }
  if (type != SQLITE_INTEGER) {
    fail_type(index);
    return std::nullopt;
  }
  const std::int64_t value = sqlite3_column_int64(stmt_, index);
  if (value < lo || value > hi) {
    fail_range(index, value);
    return std::nullopt;
  }
  return value;
}

void RowReader::read(int index, std::string& out) {
  if (!begin(index)) return;
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return fail_type(index);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // A null text pointer is read as an empty text.
  const std::string_view bytes(data != nullptr ? data : "", data != nullptr ? size : 0);
  // check_utf8 returns a fault for invalid UTF-8; on a fault `out` is left unchanged and a
  // Conversion error is kept.
  if (auto fault = audio_core::check_utf8(bytes)) {
    error_ = CacheError::database({DatabaseError::Kind::Conversion, 0,
                                   fmt::format("Conversion error from type Text at index: {}, {}",
                                               index, fault->to_string())});
    return;
  }
  out.assign(bytes);
}

void RowReader::read(int index, std::optional<std::string>& out) {
  if (!begin(index)) return;
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
    out.reset();
    return;
  }
  std::string text;
  read(index, text);
  if (ok()) out = std::move(text);
}

void RowReader::read(int index, std::int64_t& out) {
  if (!begin(index)) return;
  bool absent = false;
  if (auto v = integer(index, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), false, absent)) {
    out = *v;
  }
}

// The full signed range is accepted. When the read fails (v empty but not absent), `out` keeps its
// old value and the error is held in the reader.
void RowReader::read_signed(int index, std::optional<std::int64_t>& out) {
  if (!begin(index)) return;
  bool absent = false;
  auto v = integer(index, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), true, absent);
  if (absent) out.reset();
  if (v) out = *v;
}

void RowReader::read(int index, std::int32_t& out) {
  if (!begin(index)) return;
  bool absent = false;
  if (auto v = integer(index, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), false, absent)) {
    out = static_cast<std::int32_t>(*v);
  }
}

void RowReader::read(int index, std::uint32_t& out) {
  if (!begin(index)) return;
  bool absent = false;
  if (auto v = integer(index, 0, std::numeric_limits<std::uint32_t>::max(), false, absent)) {
    out = static_cast<std::uint32_t>(*v);
  }
}

void RowReader::read(int index, std::uint16_t& out) {
  if (!begin(index)) return;
  bool absent = false;
  if (auto v = integer(index, 0, std::numeric_limits<std::uint16_t>::max(), false, absent)) {
    out = static_cast<std::uint16_t>(*v);
  }
}

void RowReader::read(int index, std::optional<std::uint32_t>& out) {
  if (!begin(index)) return;
  bool absent = false;
  auto v = integer(index, 0, std::numeric_limits<std::uint32_t>::max(), true, absent);
  if (absent) out.reset();
  if (v) out = static_cast<std::uint32_t>(*v);
}

// Unlike read_signed, negative values fail here as out of range, because the lower bound is 0.
void RowReader::read(int index, std::optional<std::int64_t>& out) {
  if (!begin(index)) return;
  bool absent = false;
  auto v = integer(index, 0, std::numeric_limits<std::int64_t>::max(), true, absent);
  if (absent) out.reset();
  if (v) out = *v;
}

void RowReader::read(int index, std::optional<std::uint16_t>& out) {
  if (!begin(index)) return;
  bool absent = false;
  auto v = integer(index, 0, std::numeric_limits<std::uint16_t>::max(), true, absent);
  if (absent) out.reset();
  if (v) out = static_cast<std::uint16_t>(*v);
}

// INTEGER values are accepted and widened to double; integers beyond 2^53 can lose precision.
void RowReader::read(int index, double& out) {
  if (!begin(index)) return;
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_FLOAT) {
    out = sqlite3_column_double(stmt_, index);
  } else if (type == SQLITE_INTEGER) {
    out = static_cast<double>(sqlite3_column_int64(stmt_, index));
  } else {
    fail_type(index);
  }
}

void RowReader::read(int index, std::optional<double>& out) {
  if (!begin(index)) return;
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
    out.reset();
    return;
  }
  double value = 0.0;
  read(index, value);
  if (ok()) out = value;
}

// Read through the 32-bit read, so a value outside int32 range fails as out of range; any other
// nonzero value, such as 2, reads as true.
void RowReader::read(int index, bool& out) {
  std::int32_t value = 0;
  read(index, value);
  if (ok()) out = value != 0;
}

// Reinterprets the signed bits: -1 reads as 18446744073709551615.
void RowReader::read_u64_bits(int index, std::uint64_t& out) {
  std::int64_t value = 0;
  read(index, value);
  if (ok()) out = static_cast<std::uint64_t>(value);
}

// Negative counts clamp to 0: -3 reads as 0, 7 reads as 7.
void RowReader::read_count(int index, std::uint64_t& out) {
  std::int64_t value = 0;
  read(index, value);
  if (ok()) out = value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// ---- connection ----

sqlite3* Connection::db() const {
  return state_.db;
}

// Reuses the cached statement with exactly this SQL text if one is idle. Otherwise it prepares one
// with the persistent hint, which goes into the cache when released.
CacheResult<Statement> Connection::cached(std::string_view sql) {
  std::string key;
  if (sqlite3_stmt* stmt = state_.statements.take(sql, &key)) {
    return Statement(state_.db, stmt, &state_.statements, std::move(key));
  }
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = prepare_raw(state_.db, sql, SQLITE_PREPARE_PERSISTENT, rc);
  if (stmt == nullptr) return tl::make_unexpected(database_failure(state_.db));
  return Statement(state_.db, stmt, &state_.statements, std::string(sql));
}

// Gives a statement with no home, which is finalized on release rather than cached.
CacheResult<Statement> Connection::prepare(std::string_view sql) {
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = prepare_raw(state_.db, sql, 0, rc);
  if (stmt == nullptr) return tl::make_unexpected(database_failure(state_.db));
  return Statement(state_.db, stmt, nullptr, {});
}

// Only the first statement in `sql` is compiled, so scripts of several statements go through
// sqlite3_exec instead.
CacheResult<void> Connection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return tl::make_unexpected(std::move(stmt.error()));
  return stmt->run();
}

CacheDbState::~CacheDbState() {
  // Finalize the cached statements before the connection they belong to.
  statements.clear();
  // sqlite3_close_v2 defers the close until any statement still unfinalized is finalized, rather
  // than failing.
  if (db != nullptr) sqlite3_close_v2(db);
}

// Counts this connection's statements that are mid-step, under the lock. A statement left stepping
// holds a read transaction open.
int busy_statement_count(const CacheDb& handle) {
  CacheDbState& state = CacheDbState::of(handle);
  std::lock_guard lock(state.mutex);
  int busy = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(state.db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(state.db, s)) {
    if (sqlite3_stmt_busy(s) != 0) ++busy;
  }
  return busy;
}

}  // namespace detail

// ---- opening ----

CacheDb::CacheDb(std::shared_ptr<detail::CacheDbState> state) : state_(std::move(state)) {}
CacheDb::~CacheDb() = default;

// Every early return drops `state`, whose destructor closes any connection already opened.
CacheResult<CacheDb> open_cache_database(const std::filesystem::path& file) {
  try {
    const std::filesystem::path parent = file.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      // An existing folder chain is not an error; only a real failure ends the open, with a
      // General error.
      std::filesystem::create_directories(parent, ec);
      if (ec) return tl::make_unexpected(CacheError::general(ec.message()));
    }
    const std::string name = file.string();
    // A truthy check_utf8 result is a fault. An embedded NUL would cut the name short at c_str, so
    // it is refused too. The message shows a lossy UTF-8 form of the name.
    if (audio_core::check_utf8(name) || name.find('\0') != std::string::npos) {
      return tl::make_unexpected(
          CacheError::database({DatabaseError::Kind::InvalidPath, 0,
                                fmt::format("Invalid path: {}", audio_core::utf8_lossy(name))}));
    }

    auto state = std::make_shared<detail::CacheDbState>();
    // With URI on, a name beginning "file:" is parsed as a URI. NOMUTEX turns off SQLite's own
    // locking of the connection, leaving the state's mutex to serialise use.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.c_str(), &state->db, flags, nullptr) != SQLITE_OK) {
      // A null handle means SQLite could not allocate one; otherwise the handle carries the error
      // message, and the state's destructor closes it.
      if (state->db == nullptr) {
        return tl::make_unexpected(
            CacheError::database({DatabaseError::Kind::Sqlite, SQLITE_NOMEM, "out of memory"}));
      }
      return tl::make_unexpected(detail::database_failure(state->db));
    }
    // Makes failures carry extended result codes, which DatabaseError::code holds.
    sqlite3_extended_result_codes(state->db, 1);

    detail::Connection connection(*state);
    // journal_mode answers with a row, which is not needed.
    if (auto wal = connection.execute("PRAGMA journal_mode = WAL"); !wal) {
      return tl::make_unexpected(std::move(wal.error()));
    }
    // Waits up to 5000 ms for another connection's lock before an operation fails as busy.
    if (sqlite3_busy_timeout(state->db, 5000) != SQLITE_OK) {
      return tl::make_unexpected(detail::database_failure(state->db));
    }
    // In write-ahead mode NORMAL syncs at checkpoints rather than at every commit.
    if (auto sync = connection.execute("PRAGMA synchronous = NORMAL"); !sync) {
      return tl::make_unexpected(std::move(sync.error()));
    }
    // sqlite3_exec runs every statement of a script, which prepare would stop after the first. The
    // base tables come first, the fingerprint tables next, and the added columns after both, since
    // ALTER TABLE needs its table to exist.
    for (const char* script : {detail::kSchemaScript, detail::kFingerprintSchema}) {
      if (sqlite3_exec(state->db, script, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return tl::make_unexpected(detail::database_failure(state->db));
      }
    }
    if (!detail::add_missing_columns(state->db)) {
      return tl::make_unexpected(detail::database_failure(state->db));
    }
    // Runs last, once every table and added column exists.
    if (auto upgraded = detail::add_session_error_kinds(connection); !upgraded) {
      return tl::make_unexpected(std::move(upgraded.error()));
    }
    return CacheDb(std::move(state));
  } catch (const std::exception& e) {
    // Filesystem or allocation exceptions thrown during the open become General errors carrying
    // their message.
    return tl::make_unexpected(CacheError::general(e.what()));
  }
}

}  // namespace corvantis::cache
