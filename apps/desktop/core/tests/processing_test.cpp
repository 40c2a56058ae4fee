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

#include "blocking_mount.hpp"
#include "commands/commands.hpp"
#include "corvantis/cache/testing/poison_lock.hpp"
#include "corvantis/desktop/analysis.hpp"
#include "corvantis/desktop/file_looks.hpp"
#include "corvantis/desktop/library_session.hpp"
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

// Exercises the start_processing_track command end to end. Helpers probe, analyse and plan a
// generated tone, turn the plan into the command's JSON arguments, and call either through the
// Harness dispatcher or through call_with_steps, which swaps the engine step for a test lambda
// that may wrap process_with_engine. Each test then checks the reply's body and kind, the worker
// count kept by the shutdown tracker, the converted-outputs rows in the cache, the destination
// file and any leftover temporary files. The BeforeCommit callback handed to the step records the
// row before the output is renamed into place, so tests that cut in there probe the commit order.
struct Track {
  fs::path source;
  audio_core::ProcessingPlan plan;
  // Taken from the probe. Together with the source path, it is the key under which the cache rows
  // are looked up.
  std::string source_fingerprint;
};

// The source probed, analysed and planned for `target_lufs` into `folder`.
Track planned_source(const fs::path& source, const fs::path& folder, double target_lufs) {
  fs::create_directories(folder);
  Track track;
  track.source = source;
  const auto probe = probe_source_file(track.source);
  const auto analysis = analyze_with_engine(track.source, nullptr);
  EXPECT_TRUE(probe && analysis);
  // On a failed probe or analysis, the EXPECT above marks the test failed and the half-filled
  // track is returned, so the helper never dereferences an empty result.
  if (!probe || !analysis) return track;
  PlanSettings settings;
  settings.target_lufs = target_lufs;
  // The -1.0 ceiling is what the stored row is expected to carry as ceiling_dbtp.
  settings.ceiling_dbtp = -1.0;
  settings.destination_dir = folder.string();
  auto plan = plan_track(*probe, *analysis, settings);
  EXPECT_TRUE(plan) << plan.error();
  // A failed plan leaves the default plan in place, with the failure already reported.
  if (plan) track.plan = *plan;
  track.source_fingerprint = probe->fingerprint;
  return track;
}

// A probed, analysed and planned tone whose output goes to "out" in the harness folder.
Track planned_track(Harness& h, const std::string& name) {
  fs::create_directories(h.dir / "src");
  // Every track from this helper shares the "out" folder at -14 LUFS, so tests that make several
  // give each its own file name to keep their destinations apart.
  return planned_source(testing::tone_wav(h.dir / "src" / name), h.dir / "out", -14.0);
}

JsonValue processing_args(const Track& track, std::optional<std::string> job_id = std::nullopt) {
  // The plan goes through its own JSON writer and back into a JsonValue, so the command receives
  // it as the page would send it.
  JsonValue args{{"plan", parse_reply(*audio_core::processing_plan_to_json(track.plan))},
                 {"sourcePath", track.source.string()}};
  // jobId is left out entirely when none is given, and the session check lets such a call run even
  // while a session is open.
  if (job_id) args["jobId"] = *job_id;
  return args;
}

// The call as the dispatcher makes it, with the engine step replaced.
testing::ReplyBox::Reply call_with_steps(Harness& h, const JsonValue& args, ProcessingSteps steps) {
  testing::ReplyBox box;
  Responder responder = box.responder();
  CallContext context = h.context();
  // The Call names the same command the dispatcher would, but start_processing_track_with runs it
  // with the given steps.
  Call call{*h.backend, "start_processing_track", args, context, responder};
  commands::start_processing_track_with(call, std::move(steps));
  // Blocks until the command's responder has answered.
  return box.wait();
}

std::size_t workers(Harness& h) {
  // The number of running tasks the shutdown tracker counts. Every reply below is expected to come
  // after its task has been uncounted, so this reads 0.
  return h.app().shutdown->snapshot().count;
}

bool temporary_files_left(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind from position 0 only matches at the start, so this is a prefix test on the file name:
    // ".corvantis.tmp.1" matches and "a.corvantis.tmp.1" does not.
    if (entry.path().filename().string().rfind(".corvantis.tmp.", 0) == 0) return true;
  }
  return false;
}

std::optional<cache::ConvertedOutput> row_for(const cache::CacheDb& db, const Track& track,
                                              const std::string& source_fingerprint) {
  auto row = db.find_converted_output(track.source.string(), source_fingerprint);
  EXPECT_TRUE(row) << row.error().to_string();
  // A failed lookup and an absent row both come back as nullopt. Only the first also fails the
  // test.
  return row ? *row : std::nullopt;
}

// The output paths recorded for the track's source as it is, newest first.
std::vector<std::string> recorded_outputs(const cache::CacheDb& db, const Track& track) {
  // The lookup takes a list of path and fingerprint pairs and answers one list of rows per pair.
  // front is the list for the single pair given.
  auto rows = db.find_converted_outputs({{track.source.string(), track.source_fingerprint}});
  EXPECT_TRUE(rows) << rows.error().to_string();
  std::vector<std::string> paths;
  if (rows) {
    for (const auto& row : rows->front()) paths.push_back(row.output_path);
  }
  return paths;
}

audio_core::OutputVerification made_up_verification(const std::string& source_fingerprint) {
  audio_core::OutputVerification verification;
  verification.source_fingerprint = source_fingerprint;
  // The output fingerprint is derived from the source's, so "second" gives "out-second". The
  // measured loudness and peak are left at their defaults, which the row test expects to be stored
  // as null.
  verification.output_fingerprint = "out-" + source_fingerprint;
  verification.output_representative_dj_lufs = -14.0;
  verification.engine_version = "corvantis-processor 1.4.1";
  return verification;
}

TEST(StartProcessingTrack, SuccessStoresTheRowAndNeverOverwritesTheOutput) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  // before and after bracket the call, so the row's creation time must fall between them.
  const auto before = unix_seconds_now();
  const auto reply = h.call_value("start_processing_track", processing_args(track));
  const auto after = unix_seconds_now();
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto verification = parse_reply(reply.body);
  EXPECT_EQ(verification["sourceFingerprint"], track.source_fingerprint);
  EXPECT_TRUE(fs::exists(track.plan.destination_path));
  EXPECT_TRUE(h.media->is_allowed(track.plan.destination_path));
  EXPECT_EQ(workers(h), 0u);

  // The row is compared field by field. Both normalised paths equal the originals here because the
  // temporary paths carry no verbatim prefix.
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
  // The measured figures come from the verification in the reply, not from the plan.
  expected.measured_output_lufs = verification["outputIntegratedLufs"].get<double>();
  expected.measured_output_dbtp = verification["outputTruePeakDbtp"].get<double>();
  expected.created_at_utc = row->created_at_utc;
  expected.output_size_bytes =
      static_cast<std::int64_t>(fs::file_size(track.plan.destination_path));
  EXPECT_EQ(*row, expected);

  // The same plan again: the output is there, so nothing is written or recorded.
  const auto again = h.call_value("start_processing_track", processing_args(track));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "Destination file already exists: " + track.plan.destination_path);
  EXPECT_EQ(again.kind, ErrorKind::DestinationExists);
  // A refusal for an existing destination also leaves no temporary file behind and releases its
  // worker.
  EXPECT_FALSE(temporary_files_left(h.dir / "out"));
  EXPECT_EQ(workers(h), 0u);
}

TEST(StartProcessingTrack, WholeTrackBuffersAreKeptForTheSessionAndFreedAfterIt) {
  Harness h;
  // Frees buffers kept by earlier tests in this process, so the counts below start from zero.
  release_kept_track_buffers();
  ASSERT_EQ(h.call_value("start_job_session", {{"jobId", "job_1"}}).body, "null");
  for (const char* name : {"a.wav", "b.wav"}) {
    const auto reply =
        h.call_value("start_processing_track", processing_args(planned_track(h, name), "job_1"));
    ASSERT_TRUE(reply.ok) << reply.body;
    // While the session is open, each track's buffers stay kept after its reply.
    EXPECT_GT(kept_track_buffer_bytes(), 0u) << name;
  }
  ASSERT_EQ(h.call("end_job_session").body, "null");
  // Ending the session frees all of them.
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
  // Each case uses its own file name, so a refused case never finds its destination already taken
  // by an earlier one.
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
    // The session is ended after every case, including the one that opened none, and that also
    // replies null, so each case starts with no session open.
    ASSERT_EQ(h.call("end_job_session").body, "null");
  }
}

TEST(StartProcessingTrack, RefusedBeforeAnyWorkerStarts) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  int engine_runs = 0;
  // The replacement step only counts its runs, and every refusal below must come before it.
  steps.process = [&engine_runs](const auto&, std::string_view, const std::atomic<bool>*,
                                 const BeforeCommit&) {
    ++engine_runs;
    return ProcessingOutcome(made_up_verification("x"));
  };
  // cancel_processing raises the shared cancel flag, so the next start is refused at once with the
  // short "Cancelled" text.
  EXPECT_EQ(h.call("cancel_processing").body, "null");
  auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Cancelled");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByUser);
  // The flag stays raised until reset, which would otherwise turn the poisoned-lock case into
  // another cancellation.
  EXPECT_EQ(h.call("reset_cancel_flag").body, "null");

  // A poisoned lock on the cancel flag refuses the call with the lock's own error.
  testing::poison(h.app().processing_cancel);
  reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_EQ(reply.body, "poisoned lock: another task failed inside");

  // Shutdown is begun on its own Harness, leaving h's tracker as it was, and h is still checked to
  // have no worker at the end.
  Harness closing;
  closing.app().shutdown->begin_shutdown();
  reply = call_with_steps(closing, processing_args(track), steps);
  EXPECT_EQ(reply.body, "Application is shutting down; new processing tasks rejected");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByClose);  // done again at the next start
  // Across all three refusals, the engine step never ran.
  EXPECT_EQ(engine_runs, 0);
  EXPECT_EQ(workers(h), 0u);
  EXPECT_EQ(workers(closing), 0u);
}

TEST(StartProcessingTrack, CancelDuringTheJobStoresNothing) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  steps.process = [&h](const audio_core::ProcessingPlan& plan, std::string_view source,
                       const std::atomic<bool>* cancel, const BeforeCommit& before_commit) {
    EXPECT_EQ(h.app().shutdown->snapshot().count, 1u);  // counted while it runs
    commands::raise_flag(h.app().processing_cancel);    // the page's cancel_processing
    // The engine then sees the raised flag and stops, so the reply text differs from the refusal
    // before start.
    return process_with_engine(plan, source, cancel, before_commit);
  };
  const auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Processing cancelled by user");
  EXPECT_EQ(reply.kind, ErrorKind::CancelledByUser);
  EXPECT_EQ(workers(h), 0u);
  // A job cancelled while it runs leaves no row, no output and no temporary file.
  EXPECT_FALSE(row_for(h.app().cache, track, track.source_fingerprint));
  EXPECT_FALSE(fs::exists(track.plan.destination_path));
  EXPECT_FALSE(temporary_files_left(h.dir / "out"));
}

TEST(StartProcessingTrack, EngineFaultIsATaskFailureNotACancellation) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  ProcessingSteps steps;
  steps.process = [](const auto&, std::string_view, const std::atomic<bool>*,
                     const BeforeCommit&) -> ProcessingOutcome {
    throw std::runtime_error("engine exploded");
  };
  const auto reply = call_with_steps(h, processing_args(track), steps);
  EXPECT_FALSE(reply.ok);
  // rfind at 0 checks the prefix, and the engine's own message must follow somewhere in the text.
  EXPECT_EQ(reply.body.rfind("Task execution failed: ", 0), 0u) << reply.body;
  EXPECT_NE(reply.body.find("engine exploded"), std::string::npos) << reply.body;
  std::string lower = reply.body;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Lower-casing first makes the check catch "Cancelled" as well as "cancelled", so the failure is
  // never worded as a cancellation.
  EXPECT_EQ(lower.find("cancelled"), std::string::npos);
  EXPECT_EQ(workers(h), 0u);
  EXPECT_FALSE(row_for(h.app().cache, track, track.source_fingerprint));
}

TEST(StartProcessingTrack, RowHasNullFiguresAndIsReplacedForTheSameOutput) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  for (const char* fingerprint : {"first", "second"}) {
    ProcessingSteps steps;
    steps.process = [fingerprint](const auto&, std::string_view, const std::atomic<bool>*,
                                  const BeforeCommit& before_commit) {
      const auto verification = made_up_verification(fingerprint);
      before_commit(verification);
      return ProcessingOutcome(verification);
    };
    const auto reply = call_with_steps(h, processing_args(track), steps);
    ASSERT_TRUE(reply.ok) << reply.body;
  }
  EXPECT_FALSE(row_for(h.app().cache, track, "first"));  // one row per output path
  const auto row = row_for(h.app().cache, track, "second");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->output_fingerprint, "out-second");
  // The made-up verification carries no measured figures, so both columns are null.
  EXPECT_EQ(row->measured_output_lufs, std::nullopt);
  EXPECT_EQ(row->measured_output_dbtp, std::nullopt);
}

// An output of the track's source made first, into "earlier" at another target.
Track processed_elsewhere(Harness& h, const Track& track) {
  // The same source goes to another folder at a -10 target and is processed for real, so it
  // already has one recorded output, and one file on disk, before the test's own run.
  const Track earlier = planned_source(track.source, h.dir / "earlier", -10.0);
  const auto reply = h.call_value("start_processing_track", processing_args(earlier));
  EXPECT_TRUE(reply.ok) << reply.body;
  return earlier;
}

// The page saved the track as its batch started: "Processing", without an output (its first
// batch, or its earlier output not sent along). A process that ends at any moment of the
// commit leaves what a restore run at that moment reads: the next start brings back the output
// the disk holds, and a batch at the same settings finds either a free destination or the very
// output the track holds, done at those settings: nothing is refused.
TEST(StartProcessingTrack, AnEndAtAnyMomentOfTheCommitLeavesTheRecordTrueToTheDisk) {
  // The three points at which the program is made to stop: before the command records the row,
  // between the row and the rename into place, and after the whole commit.
  enum class Moment { BeforeTheRow, AfterTheRow, AfterTheRename };
  // moment the program ends | the restored output is the new one (else the earlier one)
  const struct {
    const char* name;
    Moment moment;
    bool new_output;
  } cases[] = {
      {"before the row", Moment::BeforeTheRow, false},
      {"after the row, before the rename", Moment::AfterTheRow, false},
      {"after the rename", Moment::AfterTheRename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const Track track = planned_track(h, "a.wav");
    const Track earlier = processed_elsewhere(h, track);
    auto probed = probe_source_file(track.source);
    ASSERT_TRUE(probed);
    audio_core::TrackItemDto saved;
    saved.id = "t1";
    saved.source = *probed;
    saved.stage = "Processing";
    ASSERT_TRUE(store_library_session(h.app().cache, {saved}));

    std::optional<audio_core::TrackItemDto> restored;
    bool destination_taken = false;
    // Reads the library session back as a fresh start would at this moment, and notes whether the
    // new output is on disk yet.
    const auto restart_here = [&] {
      auto tracks = restore_library_session(h.app().cache);
      // An ASSERT inside this lambda returns only from the lambda. restored then stays empty and
      // the ASSERT after the call fails the case.
      ASSERT_TRUE(tracks && tracks->size() == 1);
      restored = tracks->front();
      destination_taken = fs::exists(track.plan.destination_path);
    };
    ProcessingSteps steps;
    steps.process = [&](const audio_core::ProcessingPlan& plan, std::string_view source,
                        const std::atomic<bool>* cancel, const BeforeCommit& record) {
      auto outcome = process_with_engine(plan, source, cancel,
                                         [&](const audio_core::OutputVerification& verification) {
                                           if (c.moment == Moment::BeforeTheRow) restart_here();
                                           record(verification);
                                           if (c.moment == Moment::AfterTheRow) restart_here();
                                         });
      // process_with_engine has returned, so the output has been renamed into place.
      if (c.moment == Moment::AfterTheRename) restart_here();
      return outcome;
    };
    const auto reply = call_with_steps(h, processing_args(track), steps);
    ASSERT_TRUE(reply.ok) << reply.body;
    ASSERT_TRUE(restored);
    // The track was saved as Processing, yet it comes back Completed with an output in every case.
    // It is the new output once that is on disk, and otherwise the earlier one, even after the new
    // row exists.
    EXPECT_EQ(restored->stage, "Completed");
    ASSERT_TRUE(restored->completed_output);
    const audio_core::CompletedOutputDto& output = *restored->completed_output;
    EXPECT_EQ(destination_taken, c.new_output);
    // The plan the restored output must match: the new track's at -14, or the earlier one's at
    // -10.
    const Track& made = c.new_output ? track : earlier;
    EXPECT_EQ(output.path, made.plan.destination_path);
    EXPECT_EQ(output.target_lufs, made.plan.target_lufs);
    EXPECT_EQ(output.ceiling_dbtp, made.plan.true_peak_ceiling_dbtp);
    EXPECT_EQ(output.mode, made.plan.mode);
    EXPECT_EQ(output.source_fingerprint, track.source_fingerprint);
    if (c.new_output) {
      // Only the new output's fingerprint is known, from the reply.
      EXPECT_EQ(output.fingerprint, parse_reply(reply.body)["outputFingerprint"]);
    }
  }
}

// Whatever stops an output that has its row from being committed, the row goes with it; the
// rows of the source's other outputs stay, and so does a file someone else put in the way.
TEST(StartProcessingTrack, AnOutputThatIsNotCommittedLeavesNoRow) {
  // what happens between the row and the commit | the reply
  const struct {
    const char* name;
    // Runs after the row is recorded and before the output is committed.
    void (*meanwhile)(Harness&, const Track&);
    const char* error;
  } cases[] = {
      {"a file is put at the output's path",
       [](Harness&, const Track& t) { test_support::write_file(t.plan.destination_path, "x"); },
       "Destination file already exists: "},
      {"the batch is cancelled",
       [](Harness& h, const Track&) { commands::raise_flag(h.app().processing_cancel); },
       "Processing cancelled by user"},
      {"the output's folder goes",
       [](Harness&, const Track& t) {
         // Removing the destination folder takes any temporary file with it, which is why the
         // final check allows the folder to be gone.
         fs::remove_all(fs::path(t.plan.destination_path).parent_path());
       },
       "I/O error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const Track track = planned_track(h, "a.wav");
    const Track earlier = processed_elsewhere(h, track);
    bool recorded = false;
    ProcessingSteps steps;
    steps.process = [&](const audio_core::ProcessingPlan& plan, std::string_view source,
                        const std::atomic<bool>* cancel, const BeforeCommit& record) {
      return process_with_engine(plan, source, cancel,
                                 [&](const audio_core::OutputVerification& verification) {
                                   record(verification);
                                   // At this moment the source has two rows: the earlier output's
                                   // and the one just recorded.
                                   recorded = recorded_outputs(h.app().cache, track).size() == 2;
                                   c.meanwhile(h, track);
                                 });
    };
    const auto reply = call_with_steps(h, processing_args(track), steps);
    EXPECT_TRUE(recorded);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind(c.error, 0), 0u) << reply.body;
    // After the failure, only the earlier output's row remains.
    EXPECT_EQ(recorded_outputs(h.app().cache, track),
              std::vector<std::string>{earlier.plan.destination_path});
    if (fs::exists(track.plan.destination_path)) {
      // A file put at the destination by someone else is kept as it was and not overwritten.
      EXPECT_EQ(test_support::read_file(track.plan.destination_path), "x");
    }
    EXPECT_FALSE(fs::exists(h.dir / "out") && temporary_files_left(h.dir / "out"));
    EXPECT_EQ(workers(h), 0u);
  }
}

TEST(StartProcessingTrack, PoisonedCacheStillRepliesWithTheVerification) {
  Harness h;
  const auto track = planned_track(h, "a.wav");
  // Poisons the cache's lock so that writes through this connection fail.
  cache::testing::poison_lock(h.app().cache);
  const auto reply = h.call_value("start_processing_track", processing_args(track));
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse_reply(reply.body)["sourceFingerprint"], track.source_fingerprint);
  // The output is still written and the verification still returned.
  EXPECT_TRUE(fs::exists(track.plan.destination_path));
  // A fresh connection to the same database file shows that no row was stored.
  auto fresh = cache::open_cache_database(h.dir / "library.db");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(row_for(*fresh, track, track.source_fingerprint));
}

TEST(StartProcessingTrack, SourceThatIsNotARegularFileIsRefused) {
  Harness h;
  auto track = planned_track(h, "a.wav");
  const auto fifo = testing::make_fifo(h.dir / "src" / "pipe.wav");
  // A FIFO and a character device both exist but are not regular files. Both are refused, leaving
  // no worker, no output and no temporary file.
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
  // A plain file standing where two cases below expect a folder.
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
         // Replacing the source with a folder makes it present but unreadable, unlike the two
         // missing cases.
         fs::remove(t.source);
         fs::create_directory(t.source);
       },
       ErrorKind::SourceUnreadable},
      {"a file stands at the output's path",
       [](Track& t, const fs::path&) { test_support::write_file(t.plan.destination_path, "x"); },
       ErrorKind::DestinationExists},
      {"the output's folder cannot be made",
       [](Track& t, const fs::path& dir) {
         // plain is a file, so the output's folder under it cannot be created. This counts as a
         // processing failure, not a missing source.
         t.plan.destination_path = (dir / "plain" / "out" / "a.wav").string();
       },
       ErrorKind::ProcessingFailed},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh tone, k0.wav to k4.wav, so one case's spoiling does not reach the
    // next.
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
  // With verbatim-prefixed paths, each path is stored as given beside its display form:
  // \\?\UNC\srv becomes \\srv and \\?\C: becomes C:, as in strip_verbatim_prefix.
  plan.destination_path = R"(\\?\UNC\srv\out\a.flac)";
  plan.target_lufs = -9.0;
  plan.true_peak_ceiling_dbtp = -0.5;
  plan.mode = audio_core::ProcessingMode::MatchTarget;
  plan.applied_gain_db = 3.25;
  auto verification = made_up_verification("src-fp");
  verification.output_integrated_lufs = -9.1;
  verification.output_true_peak_dbtp = -0.6;
  // 77 is the creation time passed in, and it is stored as is.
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
                                        77,
                                        std::nullopt};  // the size comes once it is committed
  EXPECT_EQ(row, expected);
}

// A batch or an import beside a share whose server has gone (a file system in user space that
// never answers): the track whose source, or whose destination, lies on it fails with the
// reason within the shares' bound instead of holding its worker, and the close, without end.
TEST(ProcessingCommand, ASourceOrADestinationOnAShareThatDoesNotAnswerFailsWithItsReason) {
  Harness h;
  const Track local = planned_track(h, "a.wav");
  testing::BlockingMount share(h.dir / "share");  // ended before the back end
  // Without FUSE support the test is skipped rather than failed.
  if (!share.mounted()) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  // Both tracks copy the local plan and change one thing each, moving either the source or the
  // destination onto the share.
  Track from_share = local;
  from_share.source = share.point() / "set/b.wav";
  Track to_share = local;
  to_share.plan.destination_path = (share.point() / "out/a.wav").string();
  // what lies on the share | the call | the path named | the kind
  const struct {
    const char* name;
    std::string command;
    JsonValue args;
    fs::path on_share;
    audio_core::ErrorKind kind;
  } cases[] = {
      {"the source, analysed",
       "analyze_track",
       {{"path", from_share.source.string()}},
       from_share.source,
       audio_core::ErrorKind::SourceUnreadable},
      {"the source, processed", "start_processing_track", processing_args(from_share),
       from_share.source, audio_core::ErrorKind::SourceUnreadable},
      {"the destination", "start_processing_track", processing_args(to_share),
       share.point() / "out", audio_core::ErrorKind::ProcessingFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = h.call_value(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    // After the fixed silent-share text, the reply names the path on the share that the call
    // stalled on: the source itself, or the destination's folder.
    EXPECT_EQ(reply.body, "I/O error: " + std::string(kShareSilentText) + c.on_share.string());
    // A silent source counts as unreadable, and a silent destination as a processing failure.
    EXPECT_EQ(reply.kind, c.kind);
  }
  // No case writes the local destination, which from_share keeps from the local track.
  EXPECT_FALSE(fs::exists(h.dir / "out/a.wav"));
}

}  // namespace
}  // namespace corvantis::desktop
