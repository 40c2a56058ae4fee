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
  again.output_size_bytes = 1234;  // the commit seen
  ASSERT_TRUE(db().record_converted_output(again));
  EXPECT_EQ(query_raw(file(), "SELECT count(*) FROM converted_outputs"), "2");
  auto found = db().find_converted_output("/m/a.wav", "fp2");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, again);
}

// Each key is answered as find_converted_output would be, with every row instead of the
// newest alone; of one time stamp, the row written last comes first.
TEST_F(ConvertedOutputs, FindEachListsEveryOutputOfEachSourceNewestFirst) {
  auto display = output_row("/out3/a.wav", "/m/a.wav", "fp1", 200);
  display.normalized_source_path = "M:/a.wav";
  const ConvertedOutput rows[] = {
      output_row("/out1/a.wav", "/m/a.wav", "fp1", 100),
      display,
      output_row("/out2/a.wav", "/m/a.wav", "fp1", 300),
      output_row("/out4/a.wav", "/m/a.wav", "fp1", 300),  // written after its twin
      output_row("/out5/a.wav", "/m/a.wav", "fp2", 400),  // the source as it was before
      output_row("/out6/b.wav", "/m/b.wav", "fp1", 500),
  };
  for (const auto& row : rows) ASSERT_TRUE(db().record_converted_output(row));
  // key path, key fingerprint | the output paths found
  const struct {
    const char* path;
    const char* fingerprint;
    std::vector<std::string> found;
  } cases[] = {
      {"/m/a.wav", "fp1", {"/out4/a.wav", "/out2/a.wav", "/out3/a.wav", "/out1/a.wav"}},
      {"M:/a.wav", "fp1", {"/out3/a.wav"}},  // the stored display path matches too
      {"/m/a.wav", "fp2", {"/out5/a.wav"}},
      {"/m/a.wav", "fp1", {"/out4/a.wav", "/out2/a.wav", "/out3/a.wav", "/out1/a.wav"}},
      {"/m/c.wav", "fp1", {}},
      {"", "", {}},
  };
  std::vector<ConvertedSourceKey> keys;
  for (const auto& c : cases) keys.push_back({c.path, c.fingerprint});
  auto found = db().find_converted_outputs(keys);
  ASSERT_THAT(found, test_support::IsOk());
  ASSERT_EQ(found->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> paths;
    for (const auto& row : (*found)[i]) paths.push_back(row.output_path);
    EXPECT_EQ(paths, cases[i].found);
  }
  EXPECT_EQ((*found)[1].front(), display);
  auto none = db().find_converted_outputs({});
  ASSERT_THAT(none, test_support::IsOk());
  EXPECT_TRUE(none->empty());
}

// A row goes only while it is the one written: a row of the same output path written since
// (another source's output, or the same one's again) stays, as do the source's other outputs.
TEST_F(ConvertedOutputs, RemovingARowTakesOnlyThatRow) {
  const auto mine = output_row("/out/a.wav", "/m/a.wav", "fp1", 100);
  const auto other_output = output_row("/out2/a.wav", "/m/a.wav", "fp1", 100);
  ASSERT_TRUE(db().record_converted_output(other_output));
  auto replaced = output_row("/out/a.wav", "/n/a.wav", "fp9", 100);
  // the row stored for the path when the removal comes | the row left there
  const struct {
    const char* name;
    ConvertedOutput stored;
    bool removed;
  } cases[] = {
      {"the row written", mine, true},
      {"another source's row since", replaced, false},
      {"the same output written again later", output_row("/out/a.wav", "/m/a.wav", "fp1", 101),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().record_converted_output(c.stored));
    ASSERT_THAT(db().remove_converted_output(mine), test_support::IsOk());
    // The rows left, by output path: "/out/a.wav" sorts before "/out2/a.wav".
    EXPECT_EQ(query_raw(file(),
                        "SELECT group_concat(row) FROM (SELECT output_path || ' ' || source_path "
                        "|| ' ' || created_at_utc AS row FROM converted_outputs ORDER BY "
                        "output_path)"),
              (c.removed ? std::string()
                         : "/out/a.wav " + c.stored.source_path + " " +
                               std::to_string(c.stored.created_at_utc) + ",") +
                  "/out2/a.wav /m/a.wav 100");
  }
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
