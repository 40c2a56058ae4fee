#pragma once

// The connection behind `CacheDb`, its lock and statement cache, and the helpers every
// operation uses to bind values and read columns. Private to the cache module.

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvantis/cache/cache_db.hpp"

namespace corvantis::cache::detail {

DatabaseError sqlite_error(sqlite3* db);
CacheError database_failure(sqlite3* db);

// Prepared statements looked up by their exact SQL text; the least recently used one
// is finalized when room is needed. A statement taken out is not in the cache until
// it is given back, reset and with its bindings cleared.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement for `sql`, or null; its text moves to `key` when given.
  sqlite3_stmt* take(std::string_view sql, std::string* key = nullptr);
  void give_back(std::string sql, sqlite3_stmt* stmt);
  std::size_t size() const { return entries_.size(); }
  void clear() noexcept;

 private:
  std::vector<std::pair<std::string, sqlite3_stmt*>> entries_;  // most recent last
};

// One prepared statement in use. Released (reset, bindings cleared, given back to the
// cache or finalized) when it goes out of scope, whatever way the operation ends.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* home, std::string sql)
      : db_(db), stmt_(stmt), home_(home), sql_(std::move(sql)) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { release(); }

  // Binders for the numbered parameters ?1, ?2, ...; texts are bound without copying
  // and must outlive the step. The first failure is kept and reported by `step`.
  Statement& text(int index, std::string_view value);
  Statement& optional_text(int index, const std::optional<std::string>& value);
  Statement& i64(int index, std::int64_t value);
  Statement& f64(int index, double value);
  Statement& optional_f64(int index, std::optional<double> value);
  Statement& optional_i64(int index, std::optional<std::int64_t> value);
  Statement& boolean(int index, bool value) { return i64(index, value ? 1 : 0); }
  template <typename Unsigned>
  Statement& optional_unsigned(int index, const std::optional<Unsigned>& value) {
    if (value) return i64(index, static_cast<std::int64_t>(*value));
    return null(index);
  }
  Statement& null(int index);

  // True for a row, false when done.
  CacheResult<bool> step();
  // Steps a write to completion.
  CacheResult<void> run();

  sqlite3_stmt* get() const { return stmt_; }
  void release() noexcept;

 private:
  void note(int rc);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  StatementCache* home_;
  std::string sql_;
  int bind_rc_ = SQLITE_OK;
};

// Converts the columns of the current row into a record's fields. After the first
// failure the later reads do nothing, and `error` tells what failed.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

  void read(int index, std::string& out);
  void read(int index, std::optional<std::string>& out);
  void read(int index, std::int64_t& out);
  // A 64-bit signed integer of any value (a time before 1970 is negative); NULL reads as none.
  void read_signed(int index, std::optional<std::int64_t>& out);
  void read(int index, std::int32_t& out);
  void read(int index, std::uint32_t& out);
  void read(int index, std::uint16_t& out);
  void read(int index, std::optional<std::uint32_t>& out);
  void read(int index, std::optional<std::uint16_t>& out);
  void read(int index, std::optional<std::int64_t>& out);
  void read(int index, double& out);
  void read(int index, std::optional<double>& out);
  // A boolean is read as a 32-bit signed integer; anything but 0 is true.
  void read(int index, bool& out);
  // A 64-bit signed integer whose bits are taken unchanged as unsigned.
  void read_u64_bits(int index, std::uint64_t& out);
  // A 64-bit signed integer of which anything below 0 becomes 0.
  void read_count(int index, std::uint64_t& out);

  bool ok() const { return !error_; }
  const std::optional<CacheError>& error() const { return error_; }

 private:
  bool begin(int index);
  std::optional<std::int64_t> integer(int index, std::int64_t lo, std::int64_t hi,
                                      bool null_is_absent, bool& absent);
  void fail_type(int index);
  void fail_range(int index, std::int64_t value);
  sqlite3_stmt* stmt_;
  std::optional<CacheError> error_;
};

// Rolls an open transaction back unless it was committed, also when the save is
// abandoned by an exception. A failing rollback is ignored: the first failure is what
// the caller hears about.
class TransactionGuard {
 public:
  explicit TransactionGuard(sqlite3* db) : db_(db) {}
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  ~TransactionGuard() {
    if (sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

 private:
  sqlite3* db_;
};

struct CacheDbState;

// The connection while the lock is held.
class Connection {
 public:
  explicit Connection(CacheDbState& state) : state_(state) {}
  sqlite3* db() const;
  // Through the statement cache.
  CacheResult<Statement> cached(std::string_view sql);
  // Prepared for this one call, finalized when released.
  CacheResult<Statement> prepare(std::string_view sql);
  // Runs one statement without parameters or rows.
  CacheResult<void> execute(std::string_view sql);

 private:
  CacheDbState& state_;
};

struct CacheDbState {
  sqlite3* db = nullptr;
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`
  StatementCache statements;

  CacheDbState() = default;
  CacheDbState(const CacheDbState&) = delete;
  CacheDbState& operator=(const CacheDbState&) = delete;
  ~CacheDbState();

  static CacheDbState& of(const CacheDb& handle) { return *handle.state_; }
};

// Runs `body` with the lock held. A poisoned lock gives LockError without running it;
// an exception escaping `body` poisons the lock for the rest of the process, and the
// abandoned operation answers LockError as every later one does.
template <typename Body>
auto with_lock(const CacheDb& handle, Body&& body) -> decltype(body(std::declval<Connection&>())) {
  CacheDbState& state = CacheDbState::of(handle);
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return tl::make_unexpected(CacheError::lock_error());
  try {
    Connection connection(state);
    return body(connection);
  } catch (...) {
    state.poisoned = true;
    return tl::make_unexpected(CacheError::lock_error());
  }
}

// Looks up every key with `lookup(connection, key)` under one hold of the lock and in one
// read transaction, so many lookups pay for one. The results in the keys' order, or the
// first failure.
template <typename Key, typename Lookup>
auto lookup_each(const CacheDb& handle, const std::vector<Key>& keys, Lookup&& lookup)
    -> CacheResult<std::vector<typename decltype(lookup(std::declval<Connection&>(),
                                                        keys.front()))::value_type>> {
  using Found = typename decltype(lookup(std::declval<Connection&>(), keys.front()))::value_type;
  return with_lock(handle, [&](Connection& connection) -> CacheResult<std::vector<Found>> {
    if (auto begin = connection.execute("BEGIN DEFERRED"); !begin) {
      return tl::make_unexpected(std::move(begin.error()));
    }
    TransactionGuard guard(connection.db());
    std::vector<Found> found;
    found.reserve(keys.size());
    for (const Key& key : keys) {
      auto one = lookup(connection, key);
      if (!one) return tl::make_unexpected(std::move(one.error()));
      found.push_back(std::move(*one));
    }
    if (auto commit = connection.execute("COMMIT"); !commit) {
      return tl::make_unexpected(std::move(commit.error()));
    }
    return found;
  });
}

// Statements of the connection that are still stepping (none after every operation).
int busy_statement_count(const CacheDb& handle);

}  // namespace corvantis::cache::detail
