// The plan commands, one track and many (with the destination and file name rules), and the
// encoder check.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocking_mount.hpp"
#include "corvantis/audio_core/analysis_result.hpp"
#include "corvantis/audio_core/processing_plan.hpp"
#include "corvantis/audio_core/source_file.hpp"
#include "corvantis/desktop/file_looks.hpp"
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

// The source record goes through the audio_core serializer, so the tests send what the back end
// itself writes; the fingerprint is 12 characters padded with 52 zeros to 64, and its first twelve
// match the id after "file_".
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

// Carries the same fingerprint as source_json; `silent` sets the one flag the plan command refuses
// before every other check.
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

// Default settings the plan command accepts: target -14 LUFS inside [-30, 0], ceiling -1 dBTP
// inside [-10, 0], destination "/out"; each test changes one field from here.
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
  // Three rules broken at once: silent analysis, the name "..", and a target of -31; only the
  // silence text comes back, which shows silence is checked first.
  auto args = plan_args(source_json(".."), analysis_json(true));
  args["targetLufs"] = -31.0;
  const auto reply = h.call_value("generate_processing_plan", args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "Cannot generate processing plan: file is silent or has insufficient audio content");
}

TEST(GenerateProcessingPlan, AbsentOrNullFlagsCountAsTrue) {
  Harness h;
  // The flags are left out in the first pass and sent as null in the second; both read as true and
  // give the frame gain path for the mp3 source, while explicit false below gives a re-encode.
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

// The folder text and the name are joined with a slash only when the folder lacks a trailing one:
// "" gives the bare name, "/o/" keeps one slash, and "o//" keeps both, so the path is not
// normalized.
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
  // A file, a folder and a link to nowhere, beside a free name; the dangling link counts as taken,
  // so the check looks at the entry itself rather than what it leads to.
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

// The out-of-range value is printed shortest, "-31" and "0.5", while the range bounds keep their
// ".0".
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
  // Lowercase "matchtarget" is refused and the error text names "MatchTarget", so mode names match
  // case exactly.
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
  // The source may also come as an array of its field values in declaration order, and the mode as
  // an object {"MatchTarget": null}; the wav with pcm_s16le codec leads to PcmRewrite.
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

// The many-track command's call: `tracks` at the single command's settings, answered on a
// channel; the channel messages and the reply in the order they reached the page.
struct PlansCall {
  testing::ReplyBox::Reply reply;
  std::vector<JsonValue> pieces;
  std::vector<std::string> order;  // "piece" or "reply"
};

// Drops the single-track fields, adds `tracks` and the channel "__CHANNEL__:1", and wraps the
// responder so it logs "reply" into the same log the channel writes, which lets the order of
// pieces and reply be read back.
PlansCall call_plans(Harness& h, const JsonValue& tracks, JsonValue settings = plan_args()) {
  settings.erase("sourceFile");
  settings.erase("analysis");
  settings["tracks"] = tracks;
  settings["onPlans"] = "__CHANNEL__:1";
  testing::ReplyBox box;
  Responder responder([log = h.log, inner = std::make_shared<Responder>(box.responder())](
                          bool ok, std::string body, audio_core::ErrorKind kind) {
    log->add("reply");
    ok ? inner->resolve(std::move(body)) : inner->reject(std::move(body), kind);
  });
  // The harness log is shared by every call in a test, so only entries after this count belong to
  // this call.
  const std::size_t logged = h.log->entries().size();
  invoke(*h.backend, "generate_processing_plans", settings, h.context(), std::move(responder));
  PlansCall call{box.wait(), {}, {}};
  const auto entries = h.log->entries();
  for (std::size_t i = logged; i < entries.size(); ++i) {
    if (entries[i] == "reply") {
      call.order.emplace_back("reply");
    } else if (entries[i].starts_with("channel ")) {
      call.order.emplace_back("piece");
      // A channel entry holds the message JSON after the 8-character "channel " prefix.
      call.pieces.push_back(parse_reply(entries[i].substr(8)));
    }
  }
  return call;
}

JsonValue track_json(const std::string& file_name, bool silent = false) {
  return {{"sourceFile", source_json(file_name)}, {"analysis", analysis_json(silent)}};
}

// Every answer of the many-track command is the one the plan command gives for that track at
// the same settings: the plan with whether its destination is taken (a file, a folder, a link
// that leads nowhere or in a loop), or the text the plan command fails with.
TEST(GenerateProcessingPlans, EachAnswerIsWhatThePlanCommandGivesForThatTrack) {
  Harness h;
  test_support::TempDir dir;
  fs::create_directories(dir / "folder.mp3");
  test_support::write_file(dir / "file.mp3", "x");
  fs::create_symlink(dir / "nowhere.mp3", dir / "dangling.mp3");
  // A link to itself, so a look at it fails with a loop rather than finding nothing.
  fs::create_symlink(dir / "loop.mp3", dir / "loop.mp3");
  // file.mp3 is asked twice, ".." is refused by name and quiet.mp3 by silence, so answers mix
  // plans and errors.
  const std::vector<std::pair<std::string, bool>> tracks{
      {"free.mp3", false}, {"file.mp3", false}, {"folder.mp3", false}, {"dangling.mp3", false},
      {"loop.mp3", false}, {"..", false},       {"quiet.mp3", true},   {"file.mp3", false}};
  JsonValue list = JsonValue::array();
  for (const auto& [name, silent] : tracks) list.push_back(track_json(name, silent));
  // settings: the folder, and each change of one of them
  std::vector<JsonValue> settings(4, plan_args());
  for (auto& each : settings) each["destinationDir"] = dir.path().string();
  settings[1]["allowFrameGain"] = false;
  settings[2]["mode"] = "MatchTarget";
  settings[3]["targetLufs"] = -31.0;
  for (const auto& at : settings) {
    SCOPED_TRACE(at.dump());
    const PlansCall call = call_plans(h, list, at);
    ASSERT_TRUE(call.reply.ok) << call.reply.body;
    // The reply body is the track count, 8, and all eight answers fit in one piece at offset 0.
    EXPECT_EQ(call.reply.body, std::to_string(tracks.size()));
    ASSERT_EQ(call.pieces.size(), 1u);
    EXPECT_EQ(call.pieces[0]["offset"], 0);
    const auto& answers = call.pieces[0]["answers"];
    ASSERT_EQ(answers.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      SCOPED_TRACE(tracks[i].first);
      // Each answer is held against the single command run with the same settings and that track's
      // source and analysis: either the plan with a null error, or a null plan with the same error
      // text.
      auto single_args = at;
      single_args["sourceFile"] = list[i]["sourceFile"];
      single_args["analysis"] = list[i]["analysis"];
      const auto single = h.call_value("generate_processing_plan", single_args);
      if (single.ok) {
        EXPECT_EQ(answers[i]["plan"], parse_reply(single.body));
        EXPECT_TRUE(answers[i]["error"].is_null());
      } else {
        EXPECT_TRUE(answers[i]["plan"].is_null());
        EXPECT_EQ(answers[i]["error"], single.body);
      }
    }
  }
}

// Answers come in pieces of at most 200: 450 tracks give 200, 200 and 50, and 0 tracks send no
// piece, only the reply, which always comes last.
TEST(GenerateProcessingPlans, AnswersComeInPiecesInTheTracksOrderBeforeTheReply) {
  Harness h;
  const struct {
    std::size_t tracks;
    std::vector<std::size_t> pieces;  // answers in each piece
  } cases[] = {{0, {}}, {1, {1}}, {200, {200}}, {450, {200, 200, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracks);
    JsonValue list = JsonValue::array();
    for (std::size_t i = 0; i < c.tracks; ++i) {
      list.push_back(track_json("t" + std::to_string(i) + ".mp3"));
    }
    const PlansCall call = call_plans(h, list);
    ASSERT_TRUE(call.reply.ok) << call.reply.body;
    EXPECT_EQ(call.reply.body, std::to_string(c.tracks));
    std::vector<std::string> order(c.pieces.size(), "piece");
    order.emplace_back("reply");
    EXPECT_EQ(call.order, order);
    std::size_t next = 0;
    // The min keeps the loop inside call.pieces when the count is wrong; the order check above
    // already reports that.
    for (std::size_t p = 0; p < std::min(c.pieces.size(), call.pieces.size()); ++p) {
      EXPECT_EQ(call.pieces[p]["offset"], next);
      const auto& answers = call.pieces[p]["answers"];
      ASSERT_EQ(answers.size(), c.pieces[p]);
      for (const auto& answer : answers) {
        // `next` runs across pieces, so names t0 to t449 check both each piece's offset and the
        // order inside it.
        EXPECT_EQ(answer["plan"]["destinationPath"], "/out/t" + std::to_string(next++) + ".mp3");
      }
    }
  }
}

TEST(GenerateProcessingPlans, ArgumentErrorsAreTheShellsTexts) {
  Harness h;
  JsonValue without_analysis = JsonValue::array();
  without_analysis.push_back({{"sourceFile", source_json()}});
  // A track without `analysis` fails with the field named under the `tracks` argument.
  EXPECT_EQ(call_plans(h, without_analysis).reply.body,
            "invalid args `tracks` for command `generate_processing_plans`: missing field "
            "`analysis`");
  auto args = plan_args();
  args["mode"] = "matchtarget";
  const auto bad_mode = call_plans(h, JsonValue::array(), args).reply;
  EXPECT_FALSE(bad_mode.ok);
  EXPECT_EQ(bad_mode.body.rfind("invalid args `mode` for command `generate_processing_plans`: ", 0),
            0u)
      << bad_mode.body;
  // Sent without a channel at all, the call fails on the missing onPlans key rather than
  // answering.
  auto no_channel = plan_args();
  no_channel.erase("sourceFile");
  no_channel.erase("analysis");
  no_channel["tracks"] = JsonValue::array();
  const auto reply = h.call_value("generate_processing_plans", no_channel);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "invalid args `onPlans` for command `generate_processing_plans`: command "
            "generate_processing_plans missing required key onPlans");
}

// Destinations on a share whose server has gone: answered within the shares' bound as the plan
// command answers each of them, with the share's silence instead of a plan.
TEST(GenerateProcessingPlans,
     DestinationsOnAShareThatDoesNotAnswerAreNamedAsThePlanCommandNamesThem) {
  Harness h;
  // Declared after the harness so it is destroyed first; the test skips where FUSE mounts are not
  // allowed.
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  JsonValue list = JsonValue::array();
  list.push_back(track_json("a.mp3"));
  list.push_back(track_json("b.mp3"));
  auto args = plan_args();
  args["destinationDir"] = (share.point() / "out").string();
  const PlansCall call = call_plans(h, list, args);
  ASSERT_TRUE(call.reply.ok) << call.reply.body;
  ASSERT_EQ(call.pieces.size(), 1u);
  const auto& answers = call.pieces[0]["answers"];
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto single_args = args;
    single_args["sourceFile"] = list[i]["sourceFile"];
    single_args["analysis"] = list[i]["analysis"];
    const auto single = h.call_value("generate_processing_plan", single_args);
    ASSERT_FALSE(single.ok);
    // The single command fails with "I/O error: ", the silence text and the full destination path,
    // and the many-track answer carries that same text.
    EXPECT_EQ(single.body, "I/O error: " + std::string(kShareSilentText) +
                               (share.point() / "out" / (i == 0 ? "a.mp3" : "b.mp3")).string());
    EXPECT_TRUE(answers[i]["plan"].is_null());
    EXPECT_EQ(answers[i]["error"], single.body);
  }
}

// Sets or clears an environment variable for the life of the object.
TEST(CheckEncoderAvailability, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
  Harness h;
  // The byte 0xff makes the folder name invalid UTF-8; the reply shows it as U+FFFD, whose UTF-8
  // bytes are EF BF BD.
  const fs::path folder = h.dir.path() / "bin\xff";
  fs::create_directory(folder);
  test_support::write_file(folder / "ffmpeg", "#!/bin/sh\n");
  // Execute rights let the stub script count as an available ffmpeg on PATH.
  fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
  // The variable is cleared so the lookup goes to PATH, which holds only the folder with the stub.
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
