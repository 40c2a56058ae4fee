#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "corvantis/test_support/matchers.hpp"

namespace corvantis::cache {
namespace {

using testing::exec_raw;
using testing::output_row;
using testing::query_raw;
using ConvertedOutputs = testing::CacheTest;

TEST_F(ConvertedOutputs, FindReturnsTheNewestOutputOfSourceAndFingerprint) {
  auto none = db().find_converted_output("/m/a.wav", "fp1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto older = output_row("/out/a.wav", "/m/a.wav", "fp1", 100);
  auto newer = output_row("/out2/a.flac", "/m/a.wav", "fp1", 200);
  newer.normalized_source_path = "M:/a.wav";
  newer.measured_output_lufs.reset();
  newer.measured_output_dbtp.reset();
  // Written newest first, so the insertion order cannot pick the answer.
  ASSERT_TRUE(db().record_converted_output(newer));
  ASSERT_TRUE(db().record_converted_output(older));
  ASSERT_TRUE(db().record_converted_output(output_row("/out/b.wav", "/m/b.wav", "fp1", 300)));

  const struct {
    const char* path;
    const char* fingerprint;
    const char* found;  // output path, nullptr for none
  } cases[] = {
      {"/m/a.wav", "fp1", "/out2/a.flac"},
      {"M:/a.wav", "fp1", "/out2/a.flac"},  // the stored display path matches too
      {"/m/a.wav", "fp2", nullptr},         // the source has changed since
      {"/m/c.wav", "fp1", nullptr},
  };
  for (const auto& c : cases) {
    auto found = db().find_converted_output(c.path, c.fingerprint);
    ASSERT_THAT(found, test_support::IsOk());
    if (c.found == nullptr) {
      EXPECT_FALSE(found->has_value()) << c.path << " " << c.fingerprint;
    } else {
      ASSERT_TRUE(found->has_value()) << c.path;
      EXPECT_EQ((*found)->output_path, c.found);
    }
  }
  auto found = db().find_converted_output("/m/a.wav", "fp1");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, newer);  // absent measurements read back absent
  EXPECT_EQ(query_raw(file(),
                      "SELECT count(*) FROM converted_outputs WHERE output_path = "
                      "'/out2/a.flac' AND measured_output_lufs IS NULL AND "
                      "measured_output_dbtp IS NULL"),
            "1");
}

TEST_F(ConvertedOutputs, RecordingTheSameOutputPathReplacesItsRow) {
  ASSERT_TRUE(db().record_converted_output(output_row("/out/a.wav", "/m/a.wav", "fp1", 1)));
  ASSERT_TRUE(db().record_converted_output(output_row("/out/a2.wav", "/m/a.wav", "fp1", 1)));
  auto again = output_row("/out/a.wav", "/m/a.wav", "fp2", 2);
  again.applied_gain_db = -3.0;
  ASSERT_TRUE(db().record_converted_output(again));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM converted_outputs"), "2");
  auto found = db().find_converted_output("/m/a.wav", "fp2");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, again);
}

TEST_F(ConvertedOutputs, FloatColumnsAcceptStoredIntegers) {
  ASSERT_TRUE(db().record_converted_output(output_row("/out/a.wav", "/m/a.wav", "fp", 1)));
  exec_raw(file(),
           "UPDATE converted_outputs SET target_lufs = CAST(-14 AS INTEGER), "
           "measured_output_dbtp = 'x'");
  // A REAL column keeps text it cannot convert.
  auto bad = db().find_converted_output("/m/a.wav", "fp");
  ASSERT_FALSE(bad);
  EXPECT_THAT(
      bad,
      test_support::FailsWithText(
          "Database error: Invalid column type Text at index: 11, name: measured_output_dbtp"));
  exec_raw(file(), "UPDATE converted_outputs SET measured_output_dbtp = NULL");
  auto found = db().find_converted_output("/m/a.wav", "fp");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->target_lufs, -14.0);
  EXPECT_FALSE((*found)->measured_output_dbtp.has_value());
}

}  // namespace
}  // namespace corvantis::cache
