// The processing command: the session and flag checks, the worker count, the engine run
// and the converted-outputs row.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "corvantis/cache/testing/poison_lock.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/plan.hpp"
#include "corvantis/desktop/probe.hpp"
#include "corvantis/desktop/processing.hpp"
#include "fakes.hpp"
#include "track_fixtures.hpp"

namespace corvantis::desktop {
namespace {

namespace fs = std::filesystem;
using audio_core::JsonValue;
using testing::Harness;
using testing::parse_reply;

struct Track {
  fs::path source;
  audio_core::ProcessingPlan plan;
  std::string source_fingerprint;
};

// A probed, analysed and planned tone whose output goes to "out" in the harness folder.
Track planned_track(Harness& h, const std::string& name) {
  fs::create_directories(h.dir / "src");
  fs::create_directories(h.dir / "out");
  Track track;
  track.source = testing::tone_wav(h.dir / "src" / name);
  const auto probe = probe_source_file(track.source);
  const auto analysis = analyze_with_engine(track.source, nullptr);
  EXPECT_TRUE(probe && analysis);
  PlanSettings settings;
  settings.target_lufs = -14.0;
  settings.ceiling_dbtp = -1.0;
  settings.destination_dir = (h.dir / "out").string();
  auto plan = plan_track(*probe, *analysis, settings);
  EXPECT_TRUE(plan) << plan.error();
  track.plan = *plan;
  track.source_fingerprint = probe->fingerprint;
  return track;
}

JsonValue processing_args(const Track& track, std::optional<std::string> job_id = std::nullopt) {
  JsonValue args{{"plan", parse_reply(*audio_core::processing_plan_to_json(track.plan))},
                 {"sourcePath", track.source.string()}};
  if (job_id) args["jobId"] = *job_id;
  return args;
}

// The call as the dispatcher makes it, with the engine step replaced.
testing::ReplyBox::Reply call_with_steps(Harness& h, const JsonValue& args, ProcessingSteps steps) {
  testing::ReplyBox box;
  Responder responder = box.responder();
  CallContext context = h.context();
  Call call{*h.backend, "start_processing_track", args, context, responder};
  commands::start_processing_track_with(call, std::move(steps));
  return box.wait();
}

std::size_t workers(Harness& h) {
  return h.app().shutdown->snapshot().count;
}

bool temporary_files_left(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".corvantis.tmp.", 0) == 0) return true;
  }
  return false;
}

std::optional<cache::ConvertedOutput> row_for(const cache::CacheDb& db, const Track& track,
                                              const std::string& source_fingerprint) {
  auto row = db.find_converted_output(track.source.string(), source_fingerprint);
  EXPECT_TRUE(row) << row.error().to_string();
  return row ? *row : std::nullopt;
}

audio_core::OutputVerification made_up_verification(const std::string& source_fingerprint) {
  audio_core::OutputVerification verification;
  verification.source_fingerprint = source_fingerprint;
  verification.output_fingerprint = "out-" + source_fingerprint;
  verification.output_representative_dj_lufs = -14.0;
  verification.engine_version = "corvantis-processor 1.4.1";
  return verification;
}

TEST(StartProcessingTrack, SuccessStoresTheRowAndNeverOverwritesTheOutput) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  const auto before = unix_seconds_now();
  const auto reply = h.call_value("start_processing_track", processing_args(track));
  const auto after = unix_seconds_now();
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto verification = parse_reply(reply.body);
  EXPECT_EQ(verification["sourceFingerprint"], track.source_fingerprint);
  EXPECT_TRUE(fs::exists(track.plan.destination_path));
  EXPECT_TRUE(h.media->is_allowed(track.plan.destination_path));
  EXPECT_EQ(workers(h), 0u);

  auto row = row_for(h.app().cache, track, track.source_fingerprint);
  ASSERT_TRUE(row);
  EXPECT_GE(row->created_at_utc, before);
  EXPECT_LE(row->created_at_utc, after);
  cache::ConvertedOutput expected;
  expected.output_path = track.plan.destination_path;
  expected.normalized_output_path = track.plan.destination_path;
  expected.source_path = track.source.string();
  expected.normalized_source_path = track.source.string();
  expected.source_fingerprint = track.source_fingerprint;
  expected.output_fingerprint = verification["outputFingerprint"];
  expected.target_lufs = -14.0;
  expected.ceiling_dbtp = -1.0;
  expected.mode = "PreserveDynamics";
  expected.applied_gain_db = track.plan.applied_gain_db;
  expected.measured_output_lufs = verification["outputIntegratedLufs"].get<double>();
  expected.measured_output_dbtp = verification["outputTruePeakDbtp"].get<double>();
  expected.created_at_utc = row->created_at_utc;
  EXPECT_EQ(*row, expected);

  // The same plan again: the output is there, so nothing is written or recorded.
  const auto again = h.call_value("start_processing_track", processing_args(track));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "Destination file already exists: " + track.plan.destination_path);
  EXPECT_EQ(again.kind, ErrorKind::DestinationExists);
  EXPECT_FALSE(temporary_files_left(h.dir / "out"));
  EXPECT_EQ(workers(h), 0u);
}

TEST(StartProcessingTrack, WholeTrackBuffersAreKeptForTheSessionAndFreedAfterIt) {
  Harness h;
  release_kept_track_buffers();
  ASSERT_EQ(h.call_value("start_job_session", {{"jobId", "job_1"}}).body, "null");
  for (const char* name : {"a.wav", "b.wav"}) {
    const auto reply =
        h.call_value("start_processing_track", processing_args(planned_track(h, name), "job_1"));
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_GT(kept_track_buffer_bytes(), 0u) << name;
  }
  ASSERT_EQ(h.call("end_job_session").body, "null");
  EXPECT_EQ(kept_track_buffer_bytes(), 0u);

  // Outside a session the last job to end frees them.
  const auto reply =
      h.call_value("start_processing_track", processing_args(planned_track(h, "c.wav")));
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(kept_track_buffer_bytes(), 0u);
}

TEST(StartProcessingTrack, JobSessionCheck) {
  Harness h;
  struct Case {
    std::optional<std::string> session;  // the open session's id
    std::optional<std::string> job_id;   // the call's
    std::optional<std::string> error;    // none: the call runs
  };
  // open session, call's job id, refusal
  const std::vector<Case> cases{
      {std::nullopt, "job_9", std::nullopt},
      {"job_1", std::nullopt, std::nullopt},
      {"job_1", "job_1", std::nullopt},
      {"job_1", "job_2", "Job session mismatch: requested job_2, active job_1"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto track = planned_track(h, "t" + std::to_string(index++) + ".wav");
    if (c.session) {
      ASSERT_EQ(h.call_value("start_job_session", {{"jobId", *c.session}}).body, "null");
    }
    const auto reply = h.call_value("start_processing_track", processing_args(track, c.job_id));
    EXPECT_EQ(reply.ok, !c.error) << reply.body;
    if (c.error) {
      EXPECT_EQ(reply.body, *c.error);
      EXPECT_FALSE(fs::exists(track.plan.destination_path));
    }
    EXPECT_EQ(workers(h), 0u);
    ASSERT_EQ(h.call("end_job_session").body, "null");
  }
}

TEST(StartProcessingTrack, RefusedBeforeAnyWorkerStarts) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  int engine_runs = 0;
  steps.process = [&engine_runs](const auto&, std::string_view, const std::atomic<bool>*) {
    ++engine_runs;
    return ProcessingOutcome(made_up_verification("x"));
  };
  EXPECT_EQ(h.call("cancel_processing").body, "null");
  auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Cancelled");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByUser);
  EXPECT_EQ(h.call("reset_cancel_flag").body, "null");

  testing::poison(h.app().processing_cancel);
  reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_EQ(reply.body, "poisoned lock: another task failed inside");

  Harness closing;
  closing.app().shutdown->begin_shutdown();
  reply = call_with_steps(closing, processing_args(track), steps);
  EXPECT_EQ(reply.body, "Application is shutting down; new processing tasks rejected");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByClose);  // done again at the next start
  EXPECT_EQ(engine_runs, 0);
  EXPECT_EQ(workers(h), 0u);
  EXPECT_EQ(workers(closing), 0u);
}

TEST(StartProcessingTrack, CancelDuringTheJobStoresNothing) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  steps.process = [&h](const audio_core::ProcessingPlan& plan, std::string_view source,
                       const std::atomic<bool>* cancel) {
    EXPECT_EQ(h.app().shutdown->snapshot().count, 1u);  // counted while it runs
    commands::raise_flag(h.app().processing_cancel);    // the page's cancel_processing
    return process_with_engine(plan, source, cancel);
  };
  const auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Processing cancelled by user");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByUser);
  EXPECT_EQ(workers(h), 0u);
  EXPECT_FALSE(row_for(h.app().cache, track, track.source_fingerprint));
  EXPECT_FALSE(fs::exists(track.plan.destination_path));
  EXPECT_FALSE(temporary_files_left(h.dir / "out"));
}

TEST(StartProcessingTrack, EngineFaultIsATaskFailureNotACancellation) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  steps.process = [](const auto&, std::string_view, const std::atomic<bool>*) -> ProcessingOutcome {
    throw std::runtime_error("engine exploded");
  };
  const auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("Task execution failed: ", 0), 0u) << reply.body;
  EXPECT_NE(reply.body.find("engine exploded"), std::string::npos) << reply.body;
  std::string lower = reply.body;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(lower.find("cancelled"), std::string::npos);
  EXPECT_EQ(workers(h), 0u);
  EXPECT_FALSE(row_for(h.app().cache, track, track.source_fingerprint));
}

TEST(StartProcessingTrack, RowHasNullFiguresAndIsReplacedForTheSameOutput) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  for (const char* fingerprint : {"first", "second"}) {
    ProcessingSteps steps;
    steps.process = [fingerprint](const auto&, std::string_view, const std::atomic<bool>*) {
      return ProcessingOutcome(made_up_verification(fingerprint));
    };
    const auto reply = call_with_steps(h, processing_args(track), steps);
    ASSERT_TRUE(reply.ok) << reply.body;
  }
  EXPECT_FALSE(row_for(h.app().cache, track, "first"));  // one row per output path
  const auto row = row_for(h.app().cache, track, "second");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->output_fingerprint, "out-second");
  EXPECT_EQ(row->measured_output_lufs, std::nullopt);
  EXPECT_EQ(row->measured_output_dbtp, std::nullopt);
}

TEST(StartProcessingTrack, PoisonedCacheStillRepliesWithTheVerification) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  cache::testing::poison_lock(h.app().cache);
  const auto reply = h.call_value("start_processing_track", processing_args(track));
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse_reply(reply.body)["sourceFingerprint"], track.source_fingerprint);
  EXPECT_TRUE(fs::exists(track.plan.destination_path));
  auto fresh = cache::open_cache_database(h.dir / "library.db");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(row_for(*fresh, track, track.source_fingerprint));
}

TEST(StartProcessingTrack, SourceThatIsNotARegularFileIsRefused) {
  Harness h;
  auto track = planned_track(h, "a.wav");
  const auto fifo = testing::make_fifo(h.dir / "src" / "pipe.wav");
  for (const fs::path& source : {fifo, fs::path("/dev/zero")}) {
    track.source = source;
    const auto reply = h.call_value("start_processing_track", processing_args(track));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "I/O error: Not a regular file: " + source.string());
    EXPECT_EQ(reply.kind, ErrorKind::SourceUnreadable);
    EXPECT_EQ(workers(h), 0u);
  }
  EXPECT_FALSE(fs::exists(track.plan.destination_path));
  EXPECT_FALSE(temporary_files_left(h.dir / "out"));
}

// A failure is told by what it stands for, whatever the engine's own error: a source that went
// or cannot be read, a file at the output's path, anything else.
TEST(StartProcessingTrack, EachFailureIsToldByItsKind) {
  Harness h;
  test_support::write_file(h.dir / "plain", "a file where a folder was");
  struct Case {
    const char* what;
    void (*spoil)(Track&, const fs::path& dir);
    ErrorKind kind;
  };
  // what happened before the call | the kind of its failure
  const std::vector<Case> cases{
      {"the source is gone", [](Track& t, const fs::path&) { fs::remove(t.source); },
       ErrorKind::SourceMissing},
      {"a folder on the source's way is now a file",
       [](Track& t, const fs::path& dir) { t.source = dir / "plain" / "a.wav"; },
       ErrorKind::SourceMissing},
      {"a folder stands at the source's path",
       [](Track& t, const fs::path&) {
         fs::remove(t.source);
         fs::create_directory(t.source);
       },
       ErrorKind::SourceUnreadable},
      {"a file stands at the output's path",
       [](Track& t, const fs::path&) { test_support::write_file(t.plan.destination_path, "x"); },
       ErrorKind::DestinationExists},
      {"the output's folder cannot be made",
       [](Track& t, const fs::path& dir) {
         t.plan.destination_path = (dir / "plain" / "out" / "a.wav").string();
       },
       ErrorKind::ProcessingFailed},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto track = planned_track(h, "k" + std::to_string(index++) + ".wav");
    c.spoil(track, h.dir.path());
    const auto reply = h.call_value("start_processing_track", processing_args(track));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.kind, c.kind) << reply.body;
    EXPECT_FALSE(temporary_files_left(h.dir / "out"));
  }
  EXPECT_EQ(workers(h), 0u);
}

TEST(ConvertedOutputRow, DisplayFormsOfBothPaths) {
  audio_core::ProcessingPlan plan;
  plan.destination_path = R"(\\?\UNC\srv\out\a.flac)";
  plan.target_lufs = -9.0;
  plan.true_peak_ceiling_dbtp = -0.5;
  plan.mode = audio_core::ProcessingMode::MatchTarget;
  plan.applied_gain_db = 3.25;
  auto verification = made_up_verification("src-fp");
  verification.output_integrated_lufs = -9.1;
  verification.output_true_peak_dbtp = -0.6;
  const auto row = build_converted_output(plan, R"(\\?\C:\in\a.flac)", verification, 77);
  const cache::ConvertedOutput expected{R"(\\?\UNC\srv\out\a.flac)",
                                        R"(\\srv\out\a.flac)",
                                        R"(\\?\C:\in\a.flac)",
                                        R"(C:\in\a.flac)",
                                        "src-fp",
                                        "out-src-fp",
                                        -9.0,
                                        -0.5,
                                        "MatchTarget",
                                        3.25,
                                        -9.1,
                                        -0.6,
                                        77};
  EXPECT_EQ(row, expected);
}

}  // namespace
}  // namespace corvantis::desktop
