// The thread budget of a processing call changes how the work is spread over threads, never
// what is written or reported: every budget, alone or with other calls running at once,
// gives the same output bytes and the same verification record.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/batch_memory.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "process_steps.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::OutputVerification;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using test_support::TempDir;

// A second of pink noise at -10 dB: its peaks sit far above its loudness, so a loud
// target needs the limiter.
bool make_noise(const fs::path& file, const std::vector<std::string>& ffmpeg_arguments) {
  // The intermediate WAV is made by sox, then converted by ffmpeg with the caller's codec
  // arguments, so every container starts from the same second of noise.
  const fs::path wav = file.parent_path() / "noise.wav";
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "1", "pinknoise", "vol", "-10dB"})) {
    return false;
  }
  return test_support::ffmpeg_convert(wav, file, ffmpeg_arguments);
}

// Two runs count as the same when the SHA-256 digests of the files they wrote match and their
// verification records compare equal.
struct Outcome {
  std::string output_digest;
  OutputVerification verification;
};

// The plan is copied so that only its destination differs between runs. A null buffers pointer
// means no buffers are lent, and max_threads is passed through unchanged, including 0.
Result<OutputVerification> run(const audio_core::ProcessingPlan& base, const fs::path& source,
                               const fs::path& destination, unsigned max_threads,
                               TrackBuffers* buffers = nullptr) {
  audio_core::ProcessingPlan plan = base;
  plan.destination_path = destination.string();
  ProcessOptions options;
  options.max_threads = max_threads;
  options.buffers = buffers;
  return process_track(plan, source.string(), nullptr, options);
}

// Buffers left behind by other work: too small and far too large for a second of audio, each
// still holding samples of its own.
void give_used_buffers(TrackBuffers& buffers) {
  // A second of stereo audio at 44.1 kHz is 88200 samples. Here 1000 and 30000 are too small,
  // while 400000 and 2000000 are far larger. Every buffer is filled with 0.75, so leftover
  // contents that reached an output would show up as a different digest.
  for (const std::size_t samples : {1000u, 30000u, 400000u, 2000000u}) {
    buffers.give(std::vector<float>(samples, 0.75f));
  }
}

// Failures are reported with EXPECT and ADD_FAILURE because gtest's ASSERT macros cannot return a
// value. A nullopt result then lets the caller's ASSERT_TRUE stop the case.
std::optional<Outcome> outcome_of(const Result<OutputVerification>& result,
                                  const fs::path& destination) {
  EXPECT_THAT(result, test_support::IsOk()) << destination;
  if (!result) return std::nullopt;
  auto digest = media_io::sha256_file_fingerprint(destination);
  if (!digest) {
    ADD_FAILURE() << destination << " unreadable";
    return std::nullopt;
  }
  return Outcome{*digest, *result};
}

TEST(ThreadBudget, OutputsAndRecordsAreTheSameForEveryBudgetAndWorkerCount) {
  struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> ffmpeg_arguments;
    ProcessingMode mode;
    double target_lufs;
    ProcessingPath expected_path;
    const char* expected_method;
  };
  const std::vector<Case> cases{
      // name, extension, source encoding, mode, target, path the plan takes, method recorded
      {"wav through the limiter",
       ".wav",
       {"-c:a", "pcm_s16le"},
       ProcessingMode::MatchTarget,
       -9.0,
       ProcessingPath::PcmRewrite,
       "PcmGainWithTruePeakLimiter"},
      {"flac encoded while decoding",
       ".flac",
       {"-c:a", "flac"},
       ProcessingMode::PreserveDynamics,
       -30.0,
       ProcessingPath::LosslessReencode,
       "LosslessReencode"},
      {"mp3 re-encoded through the limiter",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "192k"},
       ProcessingMode::MatchTarget,
       -9.0,
       ProcessingPath::LossyReencode,
       "PcmGainWithTruePeakLimiter"},
      {"mp3 frame gain",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "192k"},
       ProcessingMode::PreserveDynamics,
       -30.0,
       ProcessingPath::LossyFrameGain,
       "LosslessMp3FrameGain"},
  };
  // Three calls run at once, so each budget is tested while other calls compete for the cores.
  constexpr unsigned kWorkers = 3;
  // Shared by the workers of the runs that lend buffers, and kept from case to case.
  TrackBuffers buffers;
  // Seeded once before all cases, so later cases also meet buffers that earlier runs gave back.
  give_used_buffers(buffers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path source = dir.path() / (std::string("source") + c.extension);
    ASSERT_TRUE(make_noise(source, c.ffmpeg_arguments));
    auto probed = media_io::probe_audio_file(source);
    auto analysis = analyzer::analyze_file(source);
    ASSERT_THAT(probed, test_support::IsOk());
    ASSERT_THAT(analysis, test_support::IsOk());
    // Asserting the selected path keeps each case on the path its name describes; a change in
    // selection fails here instead of comparing the wrong thing.
    const ProcessingPath path =
        select_processing_path(probed->container, probed->codec, c.mode, true);
    ASSERT_EQ(path, c.expected_path);
    // The destination given here is replaced by run on every call.
    auto plan = build_processing_plan(probed->id, *analysis, c.target_lufs, -1.0, c.mode, path,
                                      "unused", true, true);
    ASSERT_THAT(plan, test_support::IsOk());

    const fs::path reference_path = dir.path() / (std::string("reference") + c.extension);
    // The reference uses budget 0 with no buffers lent. Every later run, whatever its budget or
    // lending, must reproduce this digest and this record.
    const auto reference = outcome_of(run(*plan, source, reference_path, 0), reference_path);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->verification.actual_processing_method, c.expected_method);

    // Each worker its own copy of the source, as a batch has its own files.
    std::vector<fs::path> sources;
    for (unsigned i = 0; i < kWorkers; ++i) {
      sources.push_back(dir.path() / ("source-" + std::to_string(i) + c.extension));
      fs::copy_file(source, sources.back());
    }
    // Budgets 1, 2 and 0 are run without lending, then 1 and 0 drawing on the shared buffers.
    // Output names carry the budget and whether buffers were lent, so no two runs write the same
    // file.
    for (const auto& [budget, lend] :
         {std::pair{1u, false}, std::pair{2u, false}, std::pair{0u, false}, std::pair{1u, true},
          std::pair{0u, true}}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + (lend ? ", buffers lent" : ""));
      std::vector<std::optional<Result<OutputVerification>>> results(kWorkers);
      std::vector<fs::path> outputs;
      for (unsigned i = 0; i < kWorkers; ++i) {
        outputs.push_back(dir.path() / ("out-" + std::to_string(budget) + (lend ? "-lent-" : "-") +
                                        std::to_string(i) + c.extension));
      }
      {
        // The jthreads join when this block closes, so every slot of results is filled before the
        // loop below dereferences it.
        std::vector<std::jthread> workers;
        for (unsigned i = 0; i < kWorkers; ++i) {
          // The index, budget and lend flag are copied into each lambda. Everything else is shared
          // by reference, and each worker writes only its own slot of results.
          workers.emplace_back([&, i, budget = budget, lend = lend] {
            results[i] = run(*plan, sources[i], outputs[i], budget, lend ? &buffers : nullptr);
          });
        }
      }
      for (unsigned i = 0; i < kWorkers; ++i) {
        const auto got = outcome_of(*results[i], outputs[i]);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->output_digest, reference->output_digest) << outputs[i];
        EXPECT_EQ(got->verification, reference->verification) << outputs[i];
      }
    }
  }
}

// Threads of this process now.
std::size_t running_threads() {
  std::size_t count = 0;
  // On Linux, /proc/self/task holds one entry per thread of the process.
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(ThreadBudget, ABudgetOfOneDecodesTheSourceOnTheCallingThread) {
  struct Case {
    const char* extension;
    std::vector<std::string> ffmpeg_arguments;
    ProcessingMode mode;
    double target_lufs;
  };
  const std::vector<Case> cases{
      // extension, source encoding, mode, target
      {".wav", {"-c:a", "pcm_s16le"}, ProcessingMode::MatchTarget, -9.0},
      {".flac", {"-c:a", "flac"}, ProcessingMode::PreserveDynamics, -30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const TempDir dir;
    const fs::path source = dir.path() / (std::string("source") + c.extension);
    ASSERT_TRUE(make_noise(source, c.ffmpeg_arguments));
    auto probed = media_io::probe_audio_file(source);
    auto analysis = analyzer::analyze_file(source);
    ASSERT_THAT(probed, test_support::IsOk());
    ASSERT_THAT(analysis, test_support::IsOk());
    const ProcessingPath path =
        select_processing_path(probed->container, probed->codec, c.mode, true);
    auto plan = build_processing_plan(probed->id, *analysis, c.target_lufs, -1.0, c.mode, path,
                                      (dir.path() / ("out" + std::string(c.extension))).string(),
                                      true, true);
    ASSERT_THAT(plan, test_support::IsOk());

    // Neither a decoder ahead nor an encoder alongside runs while the source is taken.
    const std::size_t before = running_threads();
    // Holds the highest thread count seen at any SourcePacketDecoded step. If it equals the count
    // taken before the call, no extra thread was running whenever a source packet was decoded.
    std::size_t most_while_decoding = 0;
    ProcessOptions options;
    // A budget of 1 is the case under test; the cases above show that 0 leaves the choice to the
    // engine.
    options.max_threads = 1;
    const auto result = detail::process_track_observed(
        *plan, source.string(), nullptr,
        [&](detail::ProcessStep step) {
          if (step == detail::ProcessStep::SourcePacketDecoded) {
            most_while_decoding = std::max(most_while_decoding, running_threads());
          }
        },
        {}, options);
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_EQ(most_while_decoding, before);
  }
}

// From the table: 8 cores shared by 3 or 4 calls give 2 each, and 8 or more calls give 1 each. One
// or two calls on 8 cores, or no running calls, give 0, which leaves the choice to the engine. 2
// cores with one call give 2, and even 0 cores with one call give 1.
TEST(ThreadBudget, EachCallGetsItsShareOfTheCores) {
  struct Case {
    unsigned cores;
    unsigned running_calls;
    unsigned budget;  // 0: the engine decides
  };
  const std::vector<Case> cases{
      // cores, running calls, budget per call
      {8, 1, 0},  {8, 2, 0}, {8, 3, 2}, {8, 4, 2}, {8, 8, 1},
      {8, 12, 1}, {8, 0, 0}, {2, 1, 2}, {1, 1, 1}, {0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thread_budget_per_call(c.cores, c.running_calls), c.budget)
        << c.cores << " cores, " << c.running_calls << " calls";
  }
}

}  // namespace
}  // namespace corvantis::processor
