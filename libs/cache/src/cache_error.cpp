/*
 * Builds CacheError values for each kind and renders them two ways: to_string gives a short
 * message led by the kind's name, and debug_string gives a structured form with the detail text
 * quoted. A database error also carries the DatabaseError it came from; debug_string shows its
 * code only for SQLite failures and names the other database kinds by a fixed label.
 */
#include "corvantis/cache/cache_error.hpp"

#include <fmt/format.h>

namespace corvantis::cache {

namespace {

// Each quote or backslash gets a backslash before it, so the text a"b comes out as "a\"b" and the
// quotes around the detail stay unambiguous.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view kind_name(DatabaseError::Kind kind) {
  switch (kind) {
    case DatabaseError::Kind::Sqlite:
      return "SqliteFailure";
    case DatabaseError::Kind::InvalidColumnType:
      return "InvalidColumnType";
    case DatabaseError::Kind::OutOfRange:
      return "IntegralValueOutOfRange";
    case DatabaseError::Kind::Conversion:
      return "FromSqlConversionFailure";
    case DatabaseError::Kind::InvalidPath:
      return "InvalidPath";
  }
  // Reached only when the kind holds a value that none of the cases lists.
  return "Unknown";
}

}  // namespace

CacheError CacheError::general(std::string text) {
  return CacheError(Kind::General, std::move(text), {});
}

CacheError CacheError::database(DatabaseError error) {
  // The message is copied before the error is moved, so both the detail text and the kept
  // DatabaseError hold it.
  std::string text = error.message;
  return CacheError(Kind::Database, std::move(text), std::move(error));
}

CacheError CacheError::serialization(std::string text) {
  return CacheError(Kind::Serialization, std::move(text), {});
}

CacheError CacheError::lock_error() {
  return CacheError(Kind::LockError, {}, {});
}

std::string CacheError::to_string() const {
  switch (kind_) {
    case Kind::General:
      return "Cache error: " + detail_;
    case Kind::Database:
      return "Database error: " + detail_;
    case Kind::Serialization:
      return "Serialization error: " + detail_;
    case Kind::LockError:
      return "Lock error";
  }
  // Reached only for a kind outside the listed cases.
  return "Lock error";
}

std::string CacheError::debug_string() const {
  switch (kind_) {
    case Kind::General:
      return fmt::format("General({})", quoted(detail_));
    case Kind::Database:
      if (database_.kind == DatabaseError::Kind::Sqlite) {
        return fmt::format("Database(SqliteFailure {{ code: {}, message: {} }})", database_.code,
                           quoted(detail_));
      }
      return fmt::format("Database({}({}))", kind_name(database_.kind), quoted(detail_));
    case Kind::Serialization:
      return fmt::format("Serialization({})", quoted(detail_));
    case Kind::LockError:
      return "LockError";
  }
  return "LockError";
}

}  // namespace corvantis::cache
