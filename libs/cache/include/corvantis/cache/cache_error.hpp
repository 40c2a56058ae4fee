#pragma once

// The one error type of the cache store.

#include <string>

#include <tl/expected.hpp>

namespace corvantis::cache {

// A failure inside the database layer: one that SQLite reported itself, or one met
// while converting a column of a row that was read.
struct DatabaseError {
  enum class Kind {
    Sqlite,             // SQLite's own failure; `code` is its extended result code
    InvalidColumnType,  // a storage class the value kind does not accept
    OutOfRange,         // an integer outside the value kind's range
    Conversion,         // TEXT that is not valid UTF-8
    InvalidPath         // a database path without a UTF-8 form
  };
  Kind kind = Kind::Sqlite;
  int code = 0;
  std::string message;

  bool operator==(const DatabaseError&) const = default;
};

class CacheError {
 public:
  enum class Kind { General, Database, Serialization, LockError };

  static CacheError general(std::string text);
  static CacheError database(DatabaseError error);
  static CacheError serialization(std::string text);
  static CacheError lock_error();

  Kind kind() const { return kind_; }
  // The payload's text: the general text, the database layer's or the encoder's
  // message; empty for LockError.
  const std::string& detail() const { return detail_; }
  // The database layer's error, meaningful for Kind::Database only.
  const DatabaseError& database_error() const { return database_; }

  // "Cache error: ...", "Database error: ...", "Serialization error: ...", "Lock error".
  std::string to_string() const;
  // The variant's name with the payload's debug form in parentheses, for diagnostics.
  std::string debug_string() const;

  bool operator==(const CacheError&) const = default;

 private:
  CacheError(Kind kind, std::string detail, DatabaseError database)
      : kind_(kind), detail_(std::move(detail)), database_(std::move(database)) {}
  Kind kind_;
  std::string detail_;
  DatabaseError database_;
};

template <typename T>
using CacheResult = tl::expected<T, CacheError>;

}  // namespace corvantis::cache
