// The plan command (with the destination and file name rules) and the encoder check.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/plan.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::JsonValue;
using testing::Harness;
using testing::parse_reply;
using testing::ScopedEnv;

JsonValue source_json(const std::string& file_name = "a.mp3", const std::string& container = "mp3",
                      const std::string& codec = "mp3") {
  audio_core::SourceFile source;
  source.id = "file_0123456789ab";
  source.path = "/music/" + file_name;
  source.file_name = file_name;
  source.fingerprint = "0123456789ab" + std::string(52, '0');
  source.container = container;
  source.codec = codec;
  source.duration_seconds = 180.0;
  source.sample_rate = 44100;
  source.channels = 2;
  return parse_reply(*audio_core::source_file_to_json(source));
}

JsonValue analysis_json(bool silent = false) {
  audio_core::AnalysisResult analysis;
  analysis.schema_version = "1.0.0";
  analysis.algorithm_id = "itu-r-bs1770-4-dj-v1";
  analysis.analyzer_version = "1.4.1";
  analysis.source_fingerprint = "0123456789ab" + std::string(52, '0');
  analysis.integrated_lufs = -12.0;
  analysis.short_term_max_lufs = -9.0;
  analysis.short_term_percentile_lufs = -10.0;
  analysis.representative_dj_lufs = -10.0;
  analysis.sample_peak_dbfs = -3.0;
  analysis.true_peak_dbtp = -2.8;
  analysis.is_silent_or_insufficient = silent;
  return parse_reply(*audio_core::analysis_result_to_json(analysis));
}

JsonValue plan_args(JsonValue source = source_json(), JsonValue analysis = analysis_json()) {
  return {{"sourceFile", std::move(source)},
          {"analysis", std::move(analysis)},
          {"targetLufs", -14.0},
          {"ceilingDbtp", -1.0},
          {"mode", "PreserveDynamics"},
          {"destinationDir", "/out"}};
}

TEST(GenerateProcessingPlan, SilenceIsRefusedBeforeAnyOtherCheck) {
  Harness h;
  auto args = plan_args(source_json(".."), analysis_json(true));
  args["targetLufs"] = -31.0;
  const auto reply = h.call_value("generate_processing_plan", args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "Cannot generate processing plan: file is silent or has insufficient audio content");
}

TEST(GenerateProcessingPlan, AbsentOrNullFlagsCountAsTrue) {
  Harness h;
  for (const bool given_as_null : {false, true}) {
    auto args = plan_args();
    if (given_as_null) {
      args["allowFrameGain"] = nullptr;
      args["neutralizeReplayGain"] = nullptr;
    }
    const auto reply = h.call_value("generate_processing_plan", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto plan = parse_reply(reply.body);
    EXPECT_EQ(plan["selectedPath"], "LossyFrameGain");
    EXPECT_EQ(plan["neutralizeReplaygain"], true);
    EXPECT_EQ(plan["allowFrameGain"], true);
    EXPECT_EQ(plan["sourceFileId"], "file_0123456789ab");
    EXPECT_EQ(plan["destinationPath"], "/out/a.mp3");
  }
  auto args = plan_args();
  args["allowFrameGain"] = false;
  args["neutralizeReplayGain"] = false;
  const auto plan = parse_reply(h.call_value("generate_processing_plan", args).body);
  EXPECT_EQ(plan["selectedPath"], "LossyReencode");
  EXPECT_EQ(plan["neutralizeReplaygain"], false);
  EXPECT_EQ(plan["allowFrameGain"], false);
}

TEST(GenerateProcessingPlan, DestinationIsTheFolderTextJoinedWithTheName) {
  Harness h;
  struct Case {
    const char* folder;
    const char* destination;
  };
  // destinationDir, destinationPath
  const std::vector<Case> cases{
      {"", "a.mp3"}, {"/o", "/o/a.mp3"}, {"/o/", "/o/a.mp3"}, {"o//", "o//a.mp3"}};
  for (const auto& c : cases) {
    auto args = plan_args();
    args["destinationDir"] = c.folder;
    const auto reply = h.call_value("generate_processing_plan", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(parse_reply(reply.body)["destinationPath"], c.destination) << c.folder;
  }
}

TEST(GenerateProcessingPlan, ReplySaysWhetherTheDestinationIsTakenAlready) {
  Harness h;
  test_support::TempDir dir;
  fs::create_directories(dir / "folder.mp3");
  test_support::write_file(dir / "file.mp3", "x");
  fs::create_symlink(dir / "nowhere.mp3", dir / "dangling.mp3");
  struct Case {
    const char* name;
    bool taken;
  };
  // sourceFile.fileName, destinationExists
  const std::vector<Case> cases{
      {"free.mp3", false}, {"file.mp3", true}, {"folder.mp3", true}, {"dangling.mp3", true}};
  for (const auto& c : cases) {
    auto args = plan_args(source_json(c.name));
    args["destinationDir"] = dir.path().string();
    const auto reply = h.call_value("generate_processing_plan", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto plan = parse_reply(reply.body);
    EXPECT_EQ(plan["destinationExists"], c.taken) << c.name;
    EXPECT_EQ(plan["destinationPath"], (dir / c.name).string()) << c.name;
    // The reply still reads back as a plan.
    EXPECT_TRUE(audio_core::processing_plan_from_value(plan)) << c.name;
  }
}

TEST(GenerateProcessingPlan, OnlySingleComponentNamesArePlanned) {
  Harness h;
  struct Case {
    std::string name;
    bool accepted;
  };
  // sourceFile.fileName, planned
  const std::vector<Case> cases{
      {"", false},         {".", false},         {"..", false},
      {"a/b.wav", false},  {"/etc/x", false},    {std::string("a\0b.wav", 7), false},
      {"../a.wav", false}, {R"(a\b.wav)", true}, {"..a.wav", true},
      {"a..wav", true},    {"...", true},        {" .wav", true},
  };
  for (const auto& c : cases) {
    const auto reply = h.call_value("generate_processing_plan", plan_args(source_json(c.name)));
    EXPECT_EQ(reply.ok, c.accepted) << c.name << ": " << reply.body;
    if (c.accepted) {
      EXPECT_EQ(parse_reply(reply.body)["destinationPath"], "/out/" + c.name);
    } else {
      EXPECT_EQ(reply.body, "Invalid source file name: " + c.name);
    }
  }
}

TEST(GenerateProcessingPlan, PlanRuleErrorsWithShortestNumbers) {
  Harness h;
  auto args = plan_args();
  args["targetLufs"] = -31.0;
  EXPECT_EQ(h.call_value("generate_processing_plan", args).body,
            "Target loudness -31 LUFS out of acceptable range [-30.0, 0.0]");
  args = plan_args();
  args["ceilingDbtp"] = 0.5;
  EXPECT_EQ(h.call_value("generate_processing_plan", args).body,
            "True peak ceiling 0.5 dBTP out of acceptable range [-10.0, 0.0]");
}

TEST(GenerateProcessingPlan, ArgumentForms) {
  Harness h;
  auto args = plan_args();
  args["mode"] = "matchtarget";
  auto reply = h.call_value("generate_processing_plan", args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("invalid args `mode` for command `generate_processing_plan`: ", 0), 0u)
      << reply.body;
  EXPECT_NE(reply.body.find("MatchTarget"), std::string::npos) << reply.body;

  args = plan_args();
  args["allowFrameGain"] = "yes";
  reply = h.call_value("generate_processing_plan", args);
  EXPECT_EQ(reply.body.rfind("invalid args `allowFrameGain` for command", 0), 0u) << reply.body;

  // The array form of the source: its fields in declaration order.
  const auto object = source_json("b.wav", "wav", "pcm_s16le");
  JsonValue array = JsonValue::array();
  for (const char* key :
       {"id", "path", "fileName", "fileSizeBytes", "modifiedTimestampUtc", "fingerprint",
        "container", "codec", "durationSeconds", "sampleRate", "channels", "bitDepth", "bitrateBps",
        "metadataSummary", "cachedAnalysis"}) {
    array.push_back(object.at(key));
  }
  args = plan_args(array);
  args["mode"] = {{"MatchTarget", nullptr}};
  reply = h.call_value("generate_processing_plan", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto plan = parse_reply(reply.body);
  EXPECT_EQ(plan["selectedPath"], "PcmRewrite");
  EXPECT_EQ(plan["mode"], "MatchTarget");
  EXPECT_EQ(plan["destinationPath"], "/out/b.wav");
}

// Sets or clears an environment variable for the life of the object.
TEST(CheckEncoderAvailability, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
  Harness h;
  const fs::path folder = h.dir.path() / "bin\xff";
  fs::create_directory(folder);
  test_support::write_file(folder / "ffmpeg", "#!/bin/sh\n");
  fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
  ScopedEnv variable("CORVANTIS_FFMPEG_PATH", std::nullopt);
  ScopedEnv path("PATH", folder.string());
  const auto reply = h.call("check_encoder_availability");
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto json = parse_reply(reply.body);
  EXPECT_EQ(json["ffmpegAvailable"], true);
  EXPECT_EQ(json["ffmpegPath"], (h.dir.path() / "bin\xef\xbf\xbd" / "ffmpeg").string());
}

}  // namespace
}  // namespace corvantis::desktop
