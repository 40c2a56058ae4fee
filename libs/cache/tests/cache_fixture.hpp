/*
 * Gives the cache tests two ways in: a second plain SQLite connection that runs statements or
 * reads one value from the store file, and a fixture that opens a fresh cache database for each
 * test. The row builders fill every field with fixed values, so rows built from the same arguments
 * compare equal and a test changes only the fields it checks.
 */
#pragma once

// Helpers of the cache tests: raw SQL on the store file and row builders.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::cache::testing {

// Runs SQL on a second, plain connection to the same file, as another tool would.
inline void exec_raw(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT here returns only from this helper, not from the test that called it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Waits up to five seconds on a lock held by the fixture's connection instead of failing at
  // once.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The error text is copied before sqlite3_free releases it, so the assertion below can still
  // print it.
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// A single value of the first row of a query on a plain connection, as text.
inline std::string query_raw(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // SQL NULL reads as "<null>", so it differs from empty text; a failed open or prepare, or a
      // query with no row, gives the empty string.
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
  }
  // Runs even when the open failed, since sqlite3_open can hand back a handle then too.
  sqlite3_close(db);
  return value;
}

inline SessionTrackRow session_row(const std::string& id, const std::string& path,
                                   std::int32_t sort_order) {
  SessionTrackRow row;
  row.track_id = id;
  row.source_path = path;
  row.stage = "Ready";
  row.selected = true;
  row.sort_order = sort_order;
  row.updated_at_utc = 1700000000;
  return row;
}

inline ConvertedOutput output_row(const std::string& output_path, const std::string& source_path,
                                  const std::string& source_fingerprint,
                                  std::int64_t created_at_utc) {
  ConvertedOutput row;
  row.output_path = output_path;
  row.normalized_output_path = output_path;
  row.source_path = source_path;
  row.normalized_source_path = source_path;
  row.source_fingerprint = source_fingerprint;
  row.output_fingerprint = std::string(64, 'b');
  row.target_lufs = -14.0;
  row.ceiling_dbtp = -1.0;
  row.mode = "MatchTarget";
  row.applied_gain_db = 2.5;
  row.measured_output_lufs = -14.01;
  row.measured_output_dbtp = -1.02;
  row.created_at_utc = created_at_utc;
  return row;
}

// A fresh database in its own temporary folder.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_cache_database(file_);
    ASSERT_THAT(opened, test_support::IsOk());
    db_.emplace(std::move(*opened));
  }
  CacheDb& db() { return *db_; }
  const std::filesystem::path& file() const { return file_; }

  // Declared before file_ and db_, so the folder exists before the path is built from it, and the
  // database is destroyed before the folder.
  test_support::TempDir dir_;
  std::filesystem::path file_ = dir_ / "library.db";
  std::optional<CacheDb> db_;
};

}  // namespace corvantis::cache::testing
