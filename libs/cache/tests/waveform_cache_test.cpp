/*
 * Tests the waveform cache through the fixture's database. A row is found only by its fingerprint
 * together with its schema version, and a second put on the same pair overwrites the first. A get
 * turns stored integers back into the row's fields. preview builds a complete row, so the equality
 * checks compare every field. exec_raw and query_raw read or change the table directly, without
 * going through the cache.
 */
#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::query_raw;
using WaveformCache = testing::CacheTest;

// Fixes every audio field, so two rows differ only in fingerprint, version and bins, unless a test
// changes another field after the call.
CachedWaveform preview(const std::string& fingerprint, std::uint32_t version, std::string bins) {
  CachedWaveform row;
  row.fingerprint = fingerprint;
  row.schema_version = version;
  row.sample_rate = 48000;
  row.channels = 2;
  row.decoded_frames = 480000;
  row.frames_per_bin = 480;
  row.bins_json = std::move(bins);
  row.cached_at_utc = 1700000000;
  return row;
}

TEST_F(WaveformCache, LookupNeedsFingerprintAndLayoutVersion) {
  // A miss is a successful result holding an empty optional; the outer result fails only when the
  // read itself fails.
  auto empty = db().get_cached_waveform("fp", 1);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  // Stored and returned byte for byte, whatever it holds.
  const std::string bins = "{ \"peaks\": [0.5, -0.25],\n\"odd\": \"\\u00e9\xc3\xa9\" }";
  ASSERT_TRUE(db().put_cached_waveform(preview("fp", 2, bins)));
  // Same fingerprint but version 1 misses the version 2 row, so the version is part of the key.
  auto other_version = db().get_cached_waveform("fp", 1);
  ASSERT_TRUE(other_version);
  EXPECT_FALSE(other_version->has_value());
  auto found = db().get_cached_waveform("fp", 2);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, preview("fp", 2, bins));
}

TEST_F(WaveformCache, SecondWriteOfAKeyReplacesTheFirst) {
  ASSERT_TRUE(db().put_cached_waveform(preview("fp", 1, "[1]")));
  ASSERT_TRUE(db().put_cached_waveform(preview("fp", 2, "[2]")));
  auto second = preview("fp", 1, "[3]");
  second.decoded_frames = 7;
  ASSERT_TRUE(db().put_cached_waveform(second));
  // Version 1 was written twice and keeps only the second bins, "[3]", while version 2 stays a
  // separate row with "[2]".
  EXPECT_EQ(query_raw(file(),
                      "SELECT group_concat(schema_version || ':' || bins_json, ' ') FROM "
                      "(SELECT * FROM waveform_cache ORDER BY schema_version)"),
            "1:[3] 2:[2]");
  auto found = db().get_cached_waveform("fp", 1);
  ASSERT_TRUE(found && found->has_value());
  // The whole second row, including decoded_frames = 7, replaced the first, not just its bins.
  EXPECT_EQ(**found, second);
}

// Negative counts read back as 0 and the lookup succeeds. A negative sample rate, or a real in
// frames_per_bin, fails the lookup instead.
TEST_F(WaveformCache, StoredNumbersOutsideTheirKinds) {
  const struct {
    const char* assignment;
    const char* error;  // nullptr when the lookup succeeds
    std::uint64_t channels, decoded_frames, frames_per_bin;
  } cases[] = {
      {"channels = -2", nullptr, 0, 480000, 480},
      {"decoded_frames = -1, frames_per_bin = -9", nullptr, 2, 0, 0},
      {"sample_rate = -1", "Database error: Integer -1 out of range at index 2", 0, 0, 0},
      // The counts are read first, so their failure is the one reported.
      {"sample_rate = -1, frames_per_bin = 1.5",
       "Database error: Invalid column type Real at index: 5, name: frames_per_bin", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    // The row is rewritten from preview before each case, so one case's update never carries into
    // the next.
    ASSERT_TRUE(db().put_cached_waveform(preview("fp", 1, "[]")));
    exec_raw(file(), std::string("UPDATE waveform_cache SET ") + c.assignment);
    auto found = db().get_cached_waveform("fp", 1);
    if (c.error != nullptr) {
      ASSERT_FALSE(found);
      EXPECT_THAT(found, test_support::FailsWithText(c.error));
      continue;
    }
    ASSERT_TRUE(found && found->has_value()) << found.error().to_string();
    // In the first case only channels was changed, so decoded_frames and frames_per_bin keep
    // preview's 480000 and 480.
    EXPECT_EQ((*found)->channels, c.channels);
    EXPECT_EQ((*found)->decoded_frames, c.decoded_frames);
    EXPECT_EQ((*found)->frames_per_bin, c.frames_per_bin);
  }
}

}  // namespace
}  // namespace corvantis::cache
