/*
 * Tests opening the cache database and what CacheDb does around the data: the schema created from
 * nothing, columns added when an older table lacks them, the error kinds of failed opens, the
 * display and debug texts of errors, the UTF-8 checker, failures when reading badly stored values,
 * the lock after an abandoned operation, the statement cache's size limit, and threads sharing one
 * handle. Most tests write through the API and then inspect or tamper with the file by raw SQL, so
 * each checks both what the library stores and how it reads what it did not write.
 */
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache_db_state.hpp"
#include "cache_fixture.hpp"
#include "corvantis/audio_core/text.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::CacheTest;
using testing::exec_raw;
using testing::query_raw;

// Leaves every optional tag unset; its nanosecond times fall 0.25 s and 0.5 s past the second in
// mtime.
CachedAnalysis sample_analysis(const std::string& path) {
  CachedAnalysis row;
  row.source_path = path;
  row.normalized_path = path;
  row.mtime = 1700000000;
  row.mtime_ns = 1700000000'250000000;
  row.ctime_ns = 1700000000'500000000;
  row.file_size = 1234;
  row.fingerprint = std::string(64, 'a');
  row.container = "wav";
  row.codec = "pcm_s16le";
  row.duration_seconds = 1.5;
  row.sample_rate = 48000;
  row.channels = 2;
  row.integrated_lufs = -14.0;
  row.short_term_max_lufs = -10.0;
  row.short_term_percentile_lufs = -12.0;
  row.representative_dj_lufs = -12.0;
  row.sample_peak_dbfs = -1.0;
  row.true_peak_dbtp = -0.8;
  row.analyzed_at_utc = 1700000100;
  return row;
}

// The key sample_analysis(path) is found by.
AnalysisKey sample_key(const std::string& path) {
  // Must stay in step with sample_analysis: same path, size 1234 and both nanosecond times, or
  // every keyed lookup here misses.
  return {path, 1234, 1700000000'250000000, 1700000000'500000000};
}

// Joins one 'name type notnull pk default' entry per column in declaration order, with '-' for no
// default; so 'source_path TEXT 0 1 -' is nullable as declared and the first primary-key column.
std::string columns_of(const std::filesystem::path& file, const std::string& table) {
  return query_raw(file,
                   "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                   "pk || ' ' || ifnull(dflt_value, '-'), ', ') FROM (SELECT * FROM "
                   "pragma_table_info('" +
                       table + "') ORDER BY cid)");
}

TEST(OpenCacheDatabase, CreatesFolderChainAndTheWholeSchema) {
  test_support::TempDir dir;
  // Two missing folder levels must be created on the way.
  const auto file = dir / "a" / "b" / "library.db";
  auto db = open_cache_database(file);
  ASSERT_THAT(db, test_support::IsOk());

  // The database is left in write-ahead-log mode, which persists in the file.
  EXPECT_EQ(query_raw(file, "PRAGMA journal_mode"), "wal");
  // Ordered by rowid, sqlite_master lists objects in creation order; the sqlite_ automatic indexes
  // are filtered out.
  EXPECT_EQ(query_raw(file,
                      "SELECT group_concat(type || ':' || name || ':' || tbl_name, ' ') FROM "
                      "(SELECT * FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                      "ORDER BY rowid)"),
            "table:analysis_cache:analysis_cache index:idx_analysis_lookup:analysis_cache "
            "index:idx_analysis_fingerprint:analysis_cache "
            "table:converted_outputs:converted_outputs "
            "index:idx_converted_source:converted_outputs "
            "index:idx_converted_source_fingerprint:converted_outputs "
            "table:active_session_tracks:active_session_tracks "
            "index:idx_session_sort:active_session_tracks table:waveform_cache:waveform_cache "
            "table:file_fingerprints:file_fingerprints table:file_probes:file_probes");
  // The last three columns are those the migration tests below drop and opening restores; all
  // three are nullable.
  EXPECT_EQ(columns_of(file, "analysis_cache"),
            "source_path TEXT 0 1 -, normalized_path TEXT 1 0 -, mtime INTEGER 1 0 -, "
            "file_size INTEGER 1 0 -, fingerprint TEXT 1 0 -, container TEXT 1 0 -, "
            "codec TEXT 1 0 -, duration_seconds REAL 1 0 -, sample_rate INTEGER 1 0 -, "
            "channels INTEGER 1 0 -, bit_depth INTEGER 0 0 -, bitrate_bps INTEGER 0 0 -, "
            "title TEXT 0 0 -, artist TEXT 0 0 -, album TEXT 0 0 -, bpm INTEGER 0 0 -, "
            "initial_key TEXT 0 0 -, label TEXT 0 0 -, isrc TEXT 0 0 -, "
            "catalog_number TEXT 0 0 -, total_tracks TEXT 0 0 -, has_cover_art INTEGER 1 0 -, "
            "integrated_lufs REAL 1 0 -, short_term_max_lufs REAL 1 0 -, "
            "short_term_percentile_lufs REAL 1 0 -, representative_dj_lufs REAL 1 0 -, "
            "sample_peak_dbfs REAL 1 0 -, true_peak_dbtp REAL 1 0 -, "
            "is_silent_or_insufficient INTEGER 1 0 -, warnings TEXT 1 0 -, "
            "analyzed_at_utc INTEGER 1 0 -, short_term_percentile_unfloored_lufs REAL 0 0 -, "
            "mtime_ns INTEGER 0 0 -, ctime_ns INTEGER 0 0 -");
  EXPECT_EQ(columns_of(file, "converted_outputs"),
            "output_path TEXT 0 1 -, normalized_output_path TEXT 1 0 -, source_path TEXT 1 0 -, "
            "normalized_source_path TEXT 1 0 -, source_fingerprint TEXT 1 0 -, "
            "output_fingerprint TEXT 1 0 -, target_lufs REAL 1 0 -, ceiling_dbtp REAL 1 0 -, "
            "mode TEXT 1 0 -, applied_gain_db REAL 1 0 -, measured_output_lufs REAL 0 0 -, "
            "measured_output_dbtp REAL 0 0 -, created_at_utc INTEGER 1 0 -, "
            "output_size_bytes INTEGER 0 0 -");
  EXPECT_EQ(columns_of(file, "active_session_tracks"),
            "track_id TEXT 0 1 -, source_path TEXT 1 0 -, stage TEXT 1 0 -, "
            "selected INTEGER 1 0 -, sort_order INTEGER 1 0 -, plan_json TEXT 0 0 -, "
            "plan_revision INTEGER 1 0 -, error_message TEXT 0 0 -, "
            "completed_output_path TEXT 0 0 -, updated_at_utc INTEGER 1 0 -, "
            "error_kind TEXT 0 0 -");
  // pk 1 and 2 make fingerprint and schema_version one composite primary key, the key
  // put_cached_waveform's INSERT OR REPLACE replaces on.
  EXPECT_EQ(columns_of(file, "waveform_cache"),
            "fingerprint TEXT 1 1 -, schema_version INTEGER 1 2 -, sample_rate INTEGER 1 0 -, "
            "channels INTEGER 1 0 -, decoded_frames INTEGER 1 0 -, frames_per_bin INTEGER 1 0 -, "
            "bins_json TEXT 1 0 -, cached_at_utc INTEGER 1 0 -");
  EXPECT_EQ(columns_of(file, "file_fingerprints"),
            "path TEXT 0 1 -, device INTEGER 1 0 -, inode INTEGER 1 0 -, "
            "file_size INTEGER 1 0 -, mtime_ns INTEGER 1 0 -, ctime_ns INTEGER 1 0 -, "
            "fingerprint TEXT 1 0 -, recorded_at_utc INTEGER 1 0 -");
  // probe_version alone has a default, 0.
  EXPECT_EQ(columns_of(file, "file_probes"),
            "path TEXT 0 1 -, device INTEGER 1 0 -, inode INTEGER 1 0 -, "
            "file_size INTEGER 1 0 -, mtime_ns INTEGER 1 0 -, ctime_ns INTEGER 1 0 -, "
            "source_json TEXT 1 0 -, recorded_at_utc INTEGER 1 0 -, "
            "probe_version INTEGER 1 0 0");
  const struct {
    const char* index;
    const char* columns;
  } indexes[] = {
      {"idx_analysis_lookup", "normalized_path,mtime,file_size"},
      {"idx_analysis_fingerprint", "fingerprint"},
      {"idx_converted_source", "source_path,normalized_source_path"},
      {"idx_converted_source_fingerprint", "source_path,source_fingerprint"},
      {"idx_session_sort", "sort_order"},
  };
  for (const auto& index : indexes) {
    EXPECT_EQ(query_raw(file, std::string("SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                          "pragma_index_info('") +
                                  index.index + "') ORDER BY seqno)"),
              index.columns);
  }
  // A new file holds no rows in any table.
  for (const char* table : {"analysis_cache", "converted_outputs", "active_session_tracks",
                            "waveform_cache", "file_fingerprints", "file_probes"}) {
    EXPECT_EQ(query_raw(file, std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
}

// A library holding the analysis of "/music/old.wav" in a table as it was before `columns`
// were added (the stored row kept), opened again.
CacheResult<CacheDb> reopened_without(const std::filesystem::path& file,
                                      std::initializer_list<const char*> columns) {
  {
    // This handle goes out of scope at the closing brace, before the raw ALTER TABLE statements
    // run on the file.
    auto db = open_cache_database(file);
    EXPECT_TRUE(db && db->put_cached_analysis(sample_analysis("/music/old.wav")));
  }
  for (const char* column : columns) {
    // Dropping columns reproduces a table made without them while keeping the stored row's other
    // values.
    exec_raw(file, std::string("ALTER TABLE analysis_cache DROP COLUMN ") + column);
  }
  // Opening again must add the missing columns, with NULL in the existing row.
  return open_cache_database(file);
}

// A library made before the unfloored percentile was kept gets its column; the analyses it
// holds read as having none, and new ones keep theirs.
TEST(OpenCacheDatabase, AnalysesStoredBeforeTheUnflooredPercentileStillRead) {
  test_support::TempDir dir;
  auto db = reopened_without(dir / "library.db", {"short_term_percentile_unfloored_lufs"});
  ASSERT_THAT(db, test_support::IsOk());
  auto old_row = db->get_cached_analysis_by_path("/music/old.wav");
  ASSERT_TRUE(old_row && old_row->has_value());
  EXPECT_EQ(**old_row, sample_analysis("/music/old.wav"));
  // The old row's added column is NULL, read as no value.
  EXPECT_EQ(analysis_result_from_cache(**old_row).short_term_percentile_unfloored_lufs,
            std::nullopt);

  CachedAnalysis quiet = sample_analysis("/music/quiet.wav");
  // A row written after the upgrade stores the new column.
  quiet.short_term_percentile_unfloored_lufs = -43.88;
  ASSERT_TRUE(db->put_cached_analysis(quiet));
  auto new_row = db->get_cached_analysis_by_path("/music/quiet.wav");
  ASSERT_TRUE(new_row && new_row->has_value());
  EXPECT_EQ(analysis_result_from_cache(**new_row).short_term_percentile_unfloored_lufs, -43.88);
}

// A library made before its analyses were keyed by their file's times to the nanosecond gets
// the columns; the analyses it holds still read, by path, with no times, and no key finds them
// (their whole-second key cannot tell a rewrite that restored the time). New ones are found.
TEST(OpenCacheDatabase, AnalysesStoredBeforeTheirFilesTimesWereKeptAreFoundByNoKey) {
  test_support::TempDir dir;
  auto db = reopened_without(dir / "library.db", {"mtime_ns", "ctime_ns"});
  ASSERT_THAT(db, test_support::IsOk());
  auto old_row = db->get_cached_analysis_by_path("/music/old.wav");
  ASSERT_TRUE(old_row && old_row->has_value());
  CachedAnalysis stored = sample_analysis("/music/old.wav");
  stored.mtime_ns.reset();
  stored.ctime_ns.reset();
  EXPECT_EQ(**old_row, stored);
  // The old row's NULL times cannot equal a key's times, so the keyed lookup misses while the
  // by-path lookup above still finds it.
  auto keyed = db->get_cached_analysis(sample_key("/music/old.wav"));
  ASSERT_TRUE(keyed);
  EXPECT_FALSE(keyed->has_value());
  ASSERT_TRUE(db->put_cached_analysis(sample_analysis("/music/new.wav")));
  auto found = db->get_cached_analysis(sample_key("/music/new.wav"));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, sample_analysis("/music/new.wav"));
}

// A library made before the outputs' sizes were kept gets its column; the outputs it holds
// read as of no known size, and new ones keep theirs.
TEST(OpenCacheDatabase, OutputsRecordedBeforeTheirSizesWereKeptStillRead) {
  test_support::TempDir dir;
  const auto file = dir / "library.db";
  {
    auto db = open_cache_database(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->record_converted_output(testing::output_row("/o.wav", "/m/a.wav", "fp", 1)));
  }
  // Same pattern for converted_outputs: drop the size column, then reopen to have it added back.
  exec_raw(file, "ALTER TABLE converted_outputs DROP COLUMN output_size_bytes");
  auto db = open_cache_database(file);
  ASSERT_THAT(db, test_support::IsOk());
  auto old_row = db->find_converted_output("/m/a.wav", "fp");
  ASSERT_TRUE(old_row && old_row->has_value());
  EXPECT_EQ(**old_row, testing::output_row("/o.wav", "/m/a.wav", "fp", 1));
  EXPECT_EQ((*old_row)->output_size_bytes, std::nullopt);

  auto sized = testing::output_row("/o2.wav", "/m/b.wav", "fp", 2);
  sized.output_size_bytes = 30;
  ASSERT_TRUE(db->record_converted_output(sized));
  auto new_row = db->find_converted_output("/m/b.wav", "fp");
  ASSERT_TRUE(new_row && new_row->has_value());
  EXPECT_EQ((*new_row)->output_size_bytes, 30);
}

TEST(OpenCacheDatabase, ReopeningKeepsEveryRow) {
  test_support::TempDir dir;
  const auto file = dir / "library.db";
  {
    auto db = open_cache_database(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->put_cached_analysis(sample_analysis("/music/a.wav")));
    // A second handle on the same file while the first is open changes nothing.
    auto again = open_cache_database(file);
    ASSERT_THAT(again, test_support::IsOk());
  }
  auto db = open_cache_database(file);
  ASSERT_TRUE(db);
  auto row = db->get_cached_analysis_by_path("/music/a.wav");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ(**row, sample_analysis("/music/a.wav"));
  // Each of the six tables has a primary key that is not a single INTEGER column (TEXT, or two
  // columns), for which SQLite makes an automatic sqlite_autoindex entry.
  EXPECT_EQ(query_raw(file, "SELECT count(*) FROM sqlite_master"), "17");  // 6 + 5 + 6 auto
}

TEST(OpenCacheDatabase, FolderThatCannotBeCreatedIsAGeneralError) {
  test_support::TempDir dir;
  test_support::write_file(dir / "blocker", "a file, not a folder");
  // The blocker is a file, so no folder chain can be built through it.
  const auto file = dir / "blocker" / "data" / "library.db";
  auto db = open_cache_database(file);
  ASSERT_FALSE(db);
  // A failed folder creation is a General error whose text adds a non-empty cause after the
  // prefix.
  EXPECT_EQ(db.error().kind(), CacheError::Kind::General);
  EXPECT_TRUE(db.error().to_string().starts_with("Cache error: ")) << db.error().to_string();
  EXPECT_GT(db.error().to_string().size(), std::string("Cache error: ").size());
  // Nothing was left behind beside the blocker.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"blocker"});
}

TEST(OpenCacheDatabase, PathWithoutATextFormFailsAsDatabase) {
  test_support::TempDir dir;
  // The folder name carries a byte that is not valid UTF-8.
  const auto file = dir / "data\xff" / "library.db";
  auto db = open_cache_database(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), CacheError::Kind::Database);
  // The message gives the path's lossy text form, with the bad byte shown as the UTF-8 bytes of
  // the replacement character U+FFFD.
  EXPECT_THAT(
      db, test_support::FailsWithText("Database error: Invalid path: " +
                                      (dir.path() / "data\xef\xbf\xbd").string() + "/library.db"));
  // The folder already made stays; no database file is created in it.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data\xff"));
}

TEST(OpenCacheDatabase, FileThatIsNotADatabaseFailsAsDatabase) {
  test_support::TempDir dir;
  const auto file = dir / "library.db";
  // 4096 bytes that do not begin with SQLite's file header.
  test_support::write_file(file, std::string(4096, 'x'));
  auto db = open_cache_database(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), CacheError::Kind::Database);
  EXPECT_THAT(db, test_support::FailsWithText("Database error: file is not a database"));
  // The failed open leaves the file's bytes untouched.
  EXPECT_EQ(test_support::read_file(file), std::string(4096, 'x'));
}

// Each error has a display form, kind then message, and a debug form naming the variant and
// quoting the message with its quotes escaped; 2067 is SQLite's extended code for a UNIQUE
// constraint failure.
TEST(CacheErrorText, DisplayAndDebugForms) {
  const struct {
    CacheError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {CacheError::general("Permission denied"), "Cache error: Permission denied",
       "General(\"Permission denied\")"},
      {CacheError::database({DatabaseError::Kind::Sqlite, 2067,
                             "UNIQUE constraint failed: active_session_tracks.track_id"}),
       "Database error: UNIQUE constraint failed: active_session_tracks.track_id",
       "Database(SqliteFailure { code: 2067, message: \"UNIQUE constraint failed: "
       "active_session_tracks.track_id\" })"},
      {CacheError::database(
           {DatabaseError::Kind::OutOfRange, 0, "Integer 70000 out of range at index 9"}),
       "Database error: Integer 70000 out of range at index 9",
       "Database(IntegralValueOutOfRange(\"Integer 70000 out of range at index 9\"))"},
      {CacheError::serialization("bad \"text\""), "Serialization error: bad \"text\"",
       "Serialization(\"bad \\\"text\\\"\")"},
      {CacheError::lock_error(), "Lock error", "LockError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(Utf8Check, ReportsWhereAndWhy) {
  // A fault's length counts the bytes of a sequence that were valid before it broke: at index 1 of
  // the case with 'z', the lead and one continuation byte are good until 'z', giving 2. Overlong
  // forms, surrogates and values above U+10FFFF are refused at their first byte, length 1, because
  // the second byte already lies outside what that lead allows. Input that simply ends
  // mid-sequence is incomplete and reports no length.
  const struct {
    std::string bytes;
    const char* fault;  // nullptr when valid
  } cases[] = {
      {"", nullptr},
      {"plain ascii", nullptr},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", nullptr},
      {"abc\xff", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"x\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x8e"
       "z",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    const auto fault = audio_core::check_utf8(c.bytes);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault) << c.bytes;
    } else {
      ASSERT_TRUE(fault) << c.fault;
      EXPECT_EQ(fault->to_string(), c.fault);
    }
  }
}

using ColumnReading = CacheTest;

// Rows written by another tool: each case breaks one column of a good row.
TEST_F(ColumnReading, BadStoredValuesFailWithTheirTexts) {
  // Index numbers are 0-based column positions in analysis_cache, as in the schema test above,
  // e.g. 9 for channels and 21 for has_cover_art. Some out-of-range values are powers of two:
  // 65536 is 2^16, 2147483648 is 2^31 and 4294967296 is 2^32. A CAST to TEXT stores bytes that are
  // not UTF-8, so those failures carry the UTF-8 checker's wording.
  const struct {
    const char* assignment;
    const char* error;
  } cases[] = {
      {"channels = 70000", "Database error: Integer 70000 out of range at index 9"},
      {"channels = -1", "Database error: Integer -1 out of range at index 9"},
      {"sample_rate = 4294967296", "Database error: Integer 4294967296 out of range at index 8"},
      {"bpm = 65536", "Database error: Integer 65536 out of range at index 15"},
      {"has_cover_art = 2147483648", "Database error: Integer 2147483648 out of range at index 21"},
      {"mtime = 2.5", "Database error: Invalid column type Real at index: 2, name: mtime"},
      {"integrated_lufs = 'loud'",
       "Database error: Invalid column type Text at index: 22, name: integrated_lufs"},
      {"file_size = 'big'",
       "Database error: Invalid column type Text at index: 3, name: file_size"},
      {"codec = X'6d7033'", "Database error: Invalid column type Blob at index: 6, name: codec"},
      {"codec = CAST(X'6d7033ff' AS TEXT)",
       "Database error: Conversion error from type Text at index: 6, invalid utf-8 sequence of 1 "
       "bytes from index 3"},
      {"artist = CAST(X'41e282' AS TEXT)",
       "Database error: Conversion error from type Text at index: 13, incomplete utf-8 byte "
       "sequence from index 1"},
      // The order of reading decides which of two bad columns is reported.
      {"codec = 1, has_cover_art = 'x'",
       "Database error: Invalid column type Text at index: 21, name: has_cover_art"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    // Each round starts from a good row, then one raw UPDATE breaks it.
    ASSERT_TRUE(db().put_cached_analysis(sample_analysis("/m/a.wav")));
    exec_raw(file(), std::string("UPDATE analysis_cache SET ") + c.assignment);
    // The by-path lookup needs no key match, so every case fails here.
    auto by_path = db().get_cached_analysis_by_path("/m/a.wav");
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error().kind(), CacheError::Kind::Database);
    EXPECT_THAT(by_path, test_support::FailsWithText(c.error));
    // The keyed lookup goes through the statement cache; a failed read must not leave
    // its statement stepping.
    auto keyed = db().get_cached_analysis(sample_key("/m/a.wav"));
    if (std::string(c.assignment).starts_with("file_size")) {  // the key no longer matches
      EXPECT_TRUE(keyed && !keyed->has_value());
    } else {
      ASSERT_FALSE(keyed);
      EXPECT_THAT(keyed, test_support::FailsWithText(c.error));
    }
    // Every statement taken from the cache must have been reset and given back, even after the
    // failed read.
    EXPECT_EQ(detail::busy_statement_count(db()), 0);
  }
  // The connection stays usable.
  ASSERT_TRUE(db().put_cached_analysis(sample_analysis("/m/a.wav")));
  EXPECT_TRUE(db().get_cached_analysis_by_path("/m/a.wav"));
}

TEST(ColumnReadingForeignTable, NullInATextColumnNamesNull) {
  test_support::TempDir dir;
  const auto file = dir / "library.db";
  // A table made elsewhere without NOT NULL; opening keeps it as it is.
  exec_raw(file,
           "CREATE TABLE converted_outputs (output_path TEXT PRIMARY KEY, "
           "normalized_output_path TEXT, source_path TEXT, normalized_source_path TEXT, "
           "source_fingerprint TEXT, output_fingerprint TEXT, target_lufs REAL, "
           "ceiling_dbtp REAL, mode TEXT, applied_gain_db REAL, measured_output_lufs REAL, "
           "measured_output_dbtp REAL, created_at_utc INTEGER);"
           "INSERT INTO converted_outputs VALUES ('/o.wav', NULL, '/s.wav', '/s.wav', 'fp', "
           "'ofp', -14.0, -1.0, 'MatchTarget', 2.0, NULL, NULL, 5);");
  auto db = open_cache_database(file);
  ASSERT_THAT(db, test_support::IsOk());
  // Column 1 holds NULL, so the read fails with the Null type named instead of yielding an empty
  // string.
  auto found = db->find_converted_output("/s.wav", "fp");
  ASSERT_FALSE(found);
  EXPECT_THAT(
      found,
      test_support::FailsWithText(
          "Database error: Invalid column type Null at index: 1, name: normalized_output_path"));
}

using PoisonedLock = CacheTest;

// An exception thrown inside with_lock comes back as a Lock error, and from then on every
// operation on this handle or any copy of it fails with LockError before changing anything.
TEST_F(PoisonedLock, AnAbandonedOperationLocksOutEveryLaterOne) {
  ASSERT_TRUE(db().put_cached_analysis(sample_analysis("/m/a.wav")));
  auto abandoned = detail::with_lock(db(), [](detail::Connection&) -> CacheResult<void> {
    throw std::runtime_error("unexpected failure while holding the lock");
  });
  ASSERT_FALSE(abandoned);
  EXPECT_THAT(abandoned, test_support::FailsWithText("Lock error"));

  const CacheDb clone = db();  // other holders of the handle are locked out as well
  const auto expect_lock_error = [](const auto& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CacheError::Kind::LockError);
    EXPECT_THAT(result, test_support::FailsWithText("Lock error"));
  };
  expect_lock_error(clone.get_cached_analysis(sample_key("/m/a.wav")));
  expect_lock_error(clone.get_cached_analysis_by_path("/m/a.wav"));
  expect_lock_error(clone.put_cached_analysis(sample_analysis("/m/b.wav")));
  expect_lock_error(clone.get_cached_waveform("fp", 1));
  expect_lock_error(clone.put_cached_waveform(CachedWaveform{"fp", 1, 48000, 2, 10, 1, "[]", 1}));
  expect_lock_error(clone.load_session_tracks());
  expect_lock_error(clone.save_session_tracks({testing::session_row("t", "/m/a.wav", 0)}));
  expect_lock_error(clone.clear_session_tracks());
  expect_lock_error(clone.remove_session_track("t"));
  expect_lock_error(
      clone.record_converted_output(testing::output_row("/o.wav", "/m/a.wav", "fp", 1)));
  expect_lock_error(clone.find_converted_output("/m/a.wav", "fp"));
  expect_lock_error(clone.get_file_fingerprint("/m/a.wav"));
  // The rows passed need no meaningful values, since every call fails at the lock.
  FileFingerprintRow fingerprint;
  fingerprint.path = "/m/a.wav";
  expect_lock_error(clone.put_file_fingerprints({fingerprint}));
  expect_lock_error(clone.get_file_probe("/m/a.wav"));
  FileProbeRow probe;
  probe.path = "/m/a.wav";
  expect_lock_error(clone.put_file_probes({probe}));

  // Nothing was written or removed.
  EXPECT_EQ(query_raw(file(), "SELECT group_concat(source_path) FROM analysis_cache"), "/m/a.wav");
  EXPECT_EQ(query_raw(file(),
                      "SELECT (SELECT count(*) FROM waveform_cache) + (SELECT count(*) "
                      "FROM active_session_tracks) + (SELECT count(*) FROM "
                      "converted_outputs) + (SELECT count(*) FROM file_fingerprints) + (SELECT "
                      "count(*) FROM file_probes)"),
            "0");
}

// give_back files a statement under its SQL text; past sixteen, the least recently given back is
// finalized. take removes a statement from the cache, so the size drops to 15 until it is given
// back.
TEST(StatementCache, KeepsTheSixteenMostRecentlyUsed) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    detail::StatementCache cache;
    // Seventeen statements, SELECT 0 to SELECT 16, one more than the limit.
    for (int i = 0; i <= 16; ++i) {
      const std::string sql = "SELECT " + std::to_string(i);
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
      cache.give_back(sql, stmt);
    }
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_EQ(cache.take("SELECT 0"), nullptr);  // the oldest was finalized
    sqlite3_stmt* newest = cache.take("SELECT 16");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(cache.size(), 15u);
    cache.give_back("SELECT 16", newest);
  }
  EXPECT_EQ(sqlite3_next_stmt(db, nullptr), nullptr);  // every statement finalized
  // With no statement left open, sqlite3_close can close the connection.
  sqlite3_close(db);
}

using Concurrency = CacheTest;

// Several threads share clones of one handle; the lock alone keeps them apart.
TEST_F(Concurrency, ThreadsShareOneConnectionSafely) {
  // Six threads of sixty rounds each; paths repeat every five rounds, so puts of the same path
  // replace and analysis_cache ends with 6 × 5 = 30 rows.
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own copy of the handle by value.
    threads.emplace_back([&failures, clone = db(), t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string path = "/m/" + std::to_string(t) + "_" + std::to_string(i % 5) + ".wav";
        auto row = sample_analysis(path);
        row.analyzed_at_utc = i;
        bool ok = static_cast<bool>(clone.put_cached_analysis(row));
        auto hit = clone.get_cached_analysis(sample_key(path));
        ok = ok && hit && hit->has_value();
        ok = ok && static_cast<bool>(clone.put_cached_waveform(
                       CachedWaveform{path, 1, 48000, 2, 100, 10, "[1,2]", i}));
        auto wave = clone.get_cached_waveform(path, 1);
        ok = ok && wave && wave->has_value() && (*wave)->bins_json == "[1,2]";
        std::vector<SessionTrackRow> session;
        for (int k = 0; k < 3; ++k) {
          // Every thread saves the same three track ids, so after all saves the table holds 3
          // rows, as checked below.
          session.push_back(testing::session_row("track" + std::to_string(k), path, k));
        }
        ok = ok && static_cast<bool>(clone.save_session_tracks(session));
        auto loaded = clone.load_session_tracks();
        ok = ok && loaded && loaded->size() == 3;
        ok = ok && static_cast<bool>(clone.record_converted_output(
                       testing::output_row(path + ".out", path, "fp", i)));
        ok = ok && static_cast<bool>(clone.find_converted_output(path, "fp"));
        // Failures are counted, not asserted inside the thread, and checked once all threads have
        // joined.
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // No statement may be left stepping after the threads finish.
  EXPECT_EQ(detail::busy_statement_count(db()), 0);
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM analysis_cache"), std::to_string(kThreads * 5));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM active_session_tracks"), "3");
  // With no statement left stepping, a checkpoint can take the whole log back.
  EXPECT_EQ(query_raw(file(), "PRAGMA wal_checkpoint(TRUNCATE)"), "0");
}

}  // namespace
}  // namespace corvantis::cache
