/*
 * Tests the analysis cache of CacheDb: every field's round trip, keyed lookup by display path,
 * size and both nanosecond times, path-only lookup, the choice of the newest row when several
 * share a display path, replacement on write, lenient reading of stored warning lists, unsigned
 * sizes, failed writes, and conversion to an analysis result. The CacheTest fixture supplies db()
 * and its file(); exec_raw and query_raw run SQL on that file directly, to plant rows the API
 * would not write or to check what was stored.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;
using AnalysisCache = testing::CacheTest;

// Fills every optional field, so a round trip exercises each column; the title holds non-ASCII
// UTF-8 bytes.
CachedAnalysis full_row(const std::string& source_path, const std::string& normalized_path,
                        std::int64_t analyzed_at_utc) {
  CachedAnalysis row;
  row.source_path = source_path;
  row.normalized_path = normalized_path;
  row.mtime = 1700000000;
  // Nanoseconds since the epoch: the mtime second 1700000000 times 10^9 plus 123456789, so it
  // agrees with mtime.
  row.mtime_ns = 1700000000'123456789;
  row.ctime_ns = 1700000000'987654321;
  row.file_size = 5'000'000;
  row.fingerprint = std::string(64, 'c');
  row.container = "flac";
  row.codec = "flac";
  row.duration_seconds = 245.125;
  row.sample_rate = 44100;
  row.channels = 2;
  row.bit_depth = 24;
  row.bitrate_bps = 1'411'200;
  row.title = "Caf\xc3\xa9 Nights";
  row.artist = "Artist";
  row.album = "Album";
  row.bpm = 124;
  row.initial_key = "8A";
  row.label = "Label";
  row.isrc = "GBAAA0000001";
  row.catalog_number = "CAT-01";
  row.total_tracks = "12";
  row.has_cover_art = true;
  row.integrated_lufs = -9.87;
  row.short_term_max_lufs = -6.5;
  row.short_term_percentile_lufs = -8.25;
  row.representative_dj_lufs = -8.25;
  row.sample_peak_dbfs = -0.1;
  row.true_peak_dbtp = 0.35;
  row.is_silent_or_insufficient = false;
  row.warnings = {"INTER_SAMPLE_PEAKS_DETECTED"};
  row.analyzed_at_utc = analyzed_at_utc;
  return row;
}

// Starts from a full row and clears every optional and the warning list, so the write must store
// NULLs and an empty list; the negative time is 5.000000001 seconds before the epoch.
CachedAnalysis bare_row(const std::string& path) {
  auto row = full_row(path, path, 1);
  row.mtime_ns = -5'000'000'001;  // a file dated before 1970
  row.bit_depth.reset();
  row.bitrate_bps.reset();
  row.title.reset();
  row.artist.reset();
  row.album.reset();
  row.bpm.reset();
  row.initial_key.reset();
  row.label.reset();
  row.isrc.reset();
  row.catalog_number.reset();
  row.total_tracks.reset();
  row.warnings.clear();
  return row;
}

// The key a row is found by.
AnalysisKey key_of(const CachedAnalysis& row) {
  // Missing times would become 0, but both row helpers here always set them.
  return {row.normalized_path, row.file_size, row.mtime_ns.value_or(0), row.ctime_ns.value_or(0)};
}

TEST_F(AnalysisCache, EveryFieldRoundTrips) {
  // One row per encoding: all values present, and all optional values absent.
  for (const auto& row : {full_row("/m/full.flac", "/m/full.flac", 10), bare_row("/m/bare.wav")}) {
    ASSERT_TRUE(db().put_cached_analysis(row));
    auto keyed = db().get_cached_analysis(key_of(row));
    ASSERT_THAT(keyed, test_support::IsOk());
    ASSERT_TRUE(keyed->has_value());
    EXPECT_EQ(**keyed, row);
  }
  // Absent values are NULL in the table; the list is compact JSON.
  EXPECT_EQ(query_raw(file(),
                      "SELECT count(*) FROM analysis_cache WHERE source_path = "
                      "'/m/bare.wav' AND bit_depth IS NULL AND bitrate_bps IS NULL AND "
                      "title IS NULL AND bpm IS NULL AND total_tracks IS NULL AND "
                      "warnings = '[]'"),
            "1");
  EXPECT_EQ(query_raw(file(),
                      "SELECT warnings FROM analysis_cache WHERE source_path = "
                      "'/m/full.flac'"),
            "[\"INTER_SAMPLE_PEAKS_DETECTED\"]");
}

// A rewrite that keeps the size and sets the modification time back (to the second, or even
// to the nanosecond) still moves the change time: the row is not its file's any more.
TEST_F(AnalysisCache, KeyedLookupNeedsPathSizeAndBothTimesToTheNanosecond) {
  // On an empty table a lookup still succeeds; a miss is an empty optional, not an error.
  auto empty = db().get_cached_analysis({"/m/a.wav", 2, 1, 1});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  // The stored source path carries the long-path prefix, while the normalized path without it is
  // the key.
  const auto row = full_row("\\\\?\\C:\\m\\a.wav", "C:\\m\\a.wav", 10);
  ASSERT_TRUE(db().put_cached_analysis(row));
  const AnalysisKey key = key_of(row);
  // Copies the stored key and changes one field, so each failing case differs from the hit in
  // exactly that field.
  const auto with = [&key](auto change) {
    AnalysisKey changed = key;
    change(changed);
    return changed;
  };
  // The path comparison is case-sensitive, and a ctime change of one second (10^9 ns) alone is
  // enough to miss.
  const struct {
    const char* name;
    AnalysisKey key;
    bool hit;
  } cases[] = {
      {"its key", key, true},
      {"a nanosecond later", with([](AnalysisKey& k) { ++k.mtime_ns; }), false},
      {"changed since", with([](AnalysisKey& k) { k.ctime_ns += 1'000'000'000; }), false},
      {"another size", with([](AnalysisKey& k) { ++k.file_size; }), false},
      {"the path in another case", with([](AnalysisKey& k) { k.normalized_path = "c:\\m\\a.wav"; }),
       false},
      {"the stored path: the display path is the key",
       with([](AnalysisKey& k) { k.normalized_path = "\\\\?\\C:\\m\\a.wav"; }), false},
  };
  std::vector<AnalysisKey> keys;
  for (const auto& c : cases) {
    auto found = db().get_cached_analysis(c.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), c.hit) << c.name;
    keys.push_back(c.key);
  }
  // Looked up together, every key answers as it does alone, in the keys' order.
  keys.push_back(keys.front());
  // keys now holds the six case keys plus the first one again, seven in all, so a repeated key
  // must answer in each place it appears.
  auto together = db().get_cached_analyses(keys);
  ASSERT_TRUE(together);
  ASSERT_EQ(together->size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Index 6, the repeated key, maps back to case 0 through i % 6.
    const bool hit = cases[i % std::size(cases)].hit;
    EXPECT_EQ((*together)[i], hit ? std::optional(row) : std::nullopt) << keys[i].normalized_path;
  }
  // The path-only lookup finds it by either path, whatever the time and size.
  for (const char* path : {"C:\\m\\a.wav", "\\\\?\\C:\\m\\a.wav"}) {
    // The by-path lookup matches the stored source path as well as the normalized one.
    auto found = db().get_cached_analysis_by_path(path);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value()) << path;
    EXPECT_EQ(**found, row);
  }
  // A path neither stored nor normalized is an ordinary miss.
  auto other = db().get_cached_analysis_by_path("C:\\m\\b.wav");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
}

// Both rows share normalized path, size and times, so the same key fits both; they differ in
// source path and analyzed_at_utc (100 against 200), and the later analysis must win whichever was
// written first.
TEST_F(AnalysisCache, BothLookupsPreferTheNewestRowOfADisplayPath) {
  // The same file reached with and without the long-path prefix; written in both orders.
  for (const bool newer_first : {true, false}) {
    SCOPED_TRACE(newer_first);
    // Empties the table so the second write order starts from nothing.
    exec_raw(file(), "DELETE FROM analysis_cache");
    const auto older = full_row("C:\\m\\a.wav", "C:\\m\\a.wav", 100);
    auto newer = full_row("\\\\?\\C:\\m\\a.wav", "C:\\m\\a.wav", 200);
    // A differing measurement lets EXPECT_EQ tell which row came back.
    newer.integrated_lufs = -11.0;
    ASSERT_TRUE(db().put_cached_analysis(newer_first ? newer : older));
    ASSERT_TRUE(db().put_cached_analysis(newer_first ? older : newer));
    auto keyed = db().get_cached_analysis(key_of(older));
    auto by_path = db().get_cached_analysis_by_path("C:\\m\\a.wav");
    ASSERT_TRUE(keyed && keyed->has_value());
    ASSERT_TRUE(by_path && by_path->has_value());
    EXPECT_EQ(**keyed, newer);
    EXPECT_EQ(**by_path, newer);
  }
}

// The write replaces by source path: the second row's different key (mtime_ns 42) does not keep
// the first alive, while a row with another source path but the same normalized path survives,
// leaving two rows.
TEST_F(AnalysisCache, WriteReplacesTheRowOfTheSamePath) {
  auto first = full_row("/m/a.wav", "/m/a.wav", 1);
  auto second = bare_row("/m/a.wav");
  second.mtime_ns = 42;
  second.analyzed_at_utc = 2;
  // Another path with the same display path stays.
  ASSERT_TRUE(db().put_cached_analysis(full_row("/other/a.wav", "/m/a.wav", 0)));
  ASSERT_TRUE(db().put_cached_analysis(first));
  ASSERT_TRUE(db().put_cached_analysis(second));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM analysis_cache WHERE source_path = '/m/a.wav'"),
            "1");
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM analysis_cache"), "2");
  auto found = db().get_cached_analysis(key_of(second));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, second);
}

// Only a JSON array of strings, with surrounding whitespace allowed, reads as a list; empty text,
// plain words, objects, mixed arrays, trailing text, unclosed arrays and null all read as an empty
// list without failing the lookup.
TEST_F(AnalysisCache, StoredWarningTextsThatAreNoListReadAsNone) {
  const struct {
    const char* stored;
    std::vector<std::string> warnings;
  } cases[] = {
      {"[]", {}},        {" [\"A\",\"B\"]\n\t", {"A", "B"}}, {"[\"A\", \"B\"]", {"A", "B"}},
      {"", {}},          {"INSUFFICIENT_AUDIO_DATA", {}},    {"{\"A\":1}", {}},
      {"[\"A\",1]", {}}, {"[\"A\"] trailing", {}},           {"[\"A\"", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Rewritten each round so the UPDATE below changes exactly one fresh row.
    ASSERT_TRUE(db().put_cached_analysis(full_row("/m/a.wav", "/m/a.wav", 1)));
    // Doubling each single quote makes the text a valid SQL string literal.
    std::string escaped;
    for (char ch : std::string(c.stored)) {
      escaped += ch;
      if (ch == '\'') escaped += '\'';
    }
    exec_raw(file(), "UPDATE analysis_cache SET warnings = '" + escaped + "'");
    auto found = db().get_cached_analysis_by_path("/m/a.wav");
    ASSERT_THAT(found, test_support::IsOk());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->warnings, c.warnings);
  }
}

// 2^64 - 1 - 5 has its top bit set; stored as a signed 64-bit integer its bits read -6, and
// reading back restores the unsigned value, so the keyed lookup still matches.
TEST_F(AnalysisCache, SizeAboveTheSignedRangeKeepsItsBits) {
  auto row = full_row("/m/huge.wav", "/m/huge.wav", 1);
  row.file_size = std::numeric_limits<std::uint64_t>::max() - 5;
  ASSERT_TRUE(db().put_cached_analysis(row));
  EXPECT_EQ(query_raw(file(), "SELECT file_size FROM analysis_cache"), "-6");
  auto found = db().get_cached_analysis(key_of(row));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->file_size, row.file_size);
}

// SQLite binds a NaN as NULL, which trips the NOT NULL constraint as a Database error; invalid
// UTF-8 in a warning fails as a Serialization error. Either way the earlier row stays, the only
// one in the table.
TEST_F(AnalysisCache, FailedWritesLeaveTheTableUnchanged) {
  const auto kept = full_row("/m/a.wav", "/m/a.wav", 1);
  ASSERT_TRUE(db().put_cached_analysis(kept));

  auto nan = full_row("/m/a.wav", "/m/a.wav", 2);
  nan.true_peak_dbtp = std::numeric_limits<double>::quiet_NaN();
  auto written = db().put_cached_analysis(nan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CacheError::Kind::Database);
  EXPECT_THAT(written,
              test_support::FailsWithText(
                  "Database error: NOT NULL constraint failed: analysis_cache.true_peak_dbtp"));

  auto bad_text = full_row("/m/a.wav", "/m/a.wav", 3);
  // A 0xff byte can never occur in UTF-8, so encoding the list fails.
  bad_text.warnings = {"OK", "bad \xff byte"};
  written = db().put_cached_analysis(bad_text);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CacheError::Kind::Serialization);
  EXPECT_TRUE(written.error().to_string().starts_with("Serialization error: "));

  auto found = db().get_cached_analysis_by_path("/m/a.wav");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, kept);
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM analysis_cache"), "1");
}

// The expected version strings are not set on the row; the measurements, fingerprint and warnings
// are carried over from it.
TEST(AnalysisResultFromCache, EveryMeasurementPresentAndTimestampClamped) {
  auto row = full_row("/m/a.wav", "/m/a.wav", -5);
  row.is_silent_or_insufficient = true;
  row.integrated_lufs = -70.0;
  const auto result = analysis_result_from_cache(row);
  EXPECT_EQ(result.schema_version, "1.0.0");
  EXPECT_EQ(result.algorithm_id, "itu-r-bs1770-4-dj-v1");
  EXPECT_EQ(result.analyzer_version, "1.4.1");
  EXPECT_EQ(result.source_fingerprint, row.fingerprint);
  // A negative analyzed_at_utc of -5 is clamped to 0.
  EXPECT_EQ(result.analyzed_timestamp_utc, 0u);
  EXPECT_EQ(result.integrated_lufs, -70.0);
  EXPECT_EQ(result.short_term_max_lufs, -6.5);
  EXPECT_EQ(result.short_term_percentile_lufs, -8.25);
  EXPECT_EQ(result.representative_dj_lufs, -8.25);
  EXPECT_EQ(result.sample_peak_dbfs, -0.1);
  EXPECT_EQ(result.true_peak_dbtp, 0.35);
  EXPECT_TRUE(result.is_silent_or_insufficient);
  EXPECT_EQ(result.warnings, row.warnings);

  row.analyzed_at_utc = 1700000100;
  // A positive time passes through unchanged.
  EXPECT_EQ(analysis_result_from_cache(row).analyzed_timestamp_utc, 1700000100u);
}

}  // namespace
}  // namespace corvantis::cache
