// A track longer than a call holds whole is rendered from a read of its source per pass: the
// same output and record as the render of the track held whole, and no whole-track buffer.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/audio_core/output_verification.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/processor/track_buffers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::TempDir;

// Three seconds of loud stereo pink noise (peaks near full scale) with a title, in the format
// of `file`'s extension.
bool make_noise(const fs::path& file) {
  const fs::path wav = file.parent_path() / ("plain-" + file.filename().string() + ".wav");
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "3", "pinknoise", "vol", "0.7"})) {
    return false;
  }
  std::vector<std::string> arguments{"-metadata", "title=Night Drive"};
  const std::string extension = file.extension().string();
  if (extension == ".mp3") {
    arguments.insert(arguments.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
  } else if (extension == ".m4a") {
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
  } else if (extension == ".wav") {
    arguments.insert(arguments.end(), {"-c:a", "pcm_s16le"});
  }
  const bool converted = test_support::ffmpeg_convert(wav, file, arguments);
  fs::remove(wav);
  return converted;
}

std::string sha256(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  return digest ? *digest : std::string("unreadable");
}

ProcessingPlan plan_for(const fs::path& destination, ProcessingPath path, ProcessingMode mode) {
  ProcessingPlan plan;
  plan.source_file_id = "file_000000000000";
  plan.target_lufs = -9.0;
  plan.true_peak_ceiling_dbtp = -1.0;
  plan.mode = mode;
  plan.selected_path = path;
  plan.re_encoding_required = true;
  if (mode == ProcessingMode::MatchTarget) {
    // Louder than the ceiling allows: the limiter takes the peaks.
    plan.requested_gain_db = 6.0;
    plan.gain_achievable_without_limiting_db = -2.0;
    plan.applied_gain_db = 6.0;
  } else {
    plan.requested_gain_db = -4.0;
    plan.gain_achievable_without_limiting_db = -4.0;
    plan.applied_gain_db = -4.0;
  }
  plan.destination_path = destination.string();
  return plan;
}

struct OutputKind {
  const char* source;  // also the output's name
  ProcessingPath path;
};

const OutputKind kOutputKinds[] = {
    {"a.wav", ProcessingPath::PcmRewrite},
    {"a.flac", ProcessingPath::LosslessReencode},
    {"a.mp3", ProcessingPath::LossyReencode},
    {"a.m4a", ProcessingPath::LossyReencode},
};

TEST(ProcessTrackReadPerPass, WritesTheOutputAndRecordOfTheTrackHeldWhole) {
  struct Case {
    ProcessingMode mode;
    unsigned max_threads;
  };
  const Case cases[] = {
      {ProcessingMode::PreserveDynamics, 0},
      {ProcessingMode::MatchTarget, 0},
      {ProcessingMode::PreserveDynamics, 1},
  };
  TempDir dir;
  for (const OutputKind& kind : kOutputKinds) {
    const fs::path source = dir.path() / kind.source;
    ASSERT_TRUE(make_noise(source)) << kind.source;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.source) +
                   (c.mode == ProcessingMode::MatchTarget ? " MatchTarget" : " PreserveDynamics") +
                   " threads " + std::to_string(c.max_threads));
      const fs::path held = dir.path() / "held" / kind.source;
      const fs::path streamed = dir.path() / "streamed" / kind.source;
      ProcessOptions options;
      options.max_threads = c.max_threads;
      auto held_record =
          process_track(plan_for(held, kind.path, c.mode), source.string(), nullptr, options);
      options.most_held_samples = 1;
      auto streamed_record =
          process_track(plan_for(streamed, kind.path, c.mode), source.string(), nullptr, options);
      ASSERT_TRUE(held_record) << held_record.error().to_string();
      ASSERT_TRUE(streamed_record) << streamed_record.error().to_string();
      EXPECT_EQ(sha256(streamed), sha256(held));
      EXPECT_EQ(*streamed_record, *held_record)
          << audio_core::output_verification_to_json(*streamed_record) << "\n"
          << audio_core::output_verification_to_json(*held_record);
      fs::remove(held);
      fs::remove(streamed);
    }
  }
}

TEST(ProcessTrackReadPerPass, BorrowsNoWholeTrackBufferWithoutTheLimiter) {
  TempDir dir;
  for (const OutputKind& kind : kOutputKinds) {
    SCOPED_TRACE(kind.source);
    const fs::path source = dir.path() / kind.source;
    ASSERT_TRUE(make_noise(source));
    TrackBuffers buffers;
    ProcessOptions options;
    options.buffers = &buffers;
    options.most_held_samples = 1;
    const fs::path output = dir.path() / "out" / kind.source;
    auto record = process_track(plan_for(output, kind.path, ProcessingMode::PreserveDynamics),
                                source.string(), nullptr, options);
    ASSERT_TRUE(record) << record.error().to_string();
    // Every buffer a call borrows comes back to the lender when it ends.
    EXPECT_EQ(buffers.kept_bytes(), 0u);
  }
}

}  // namespace
}  // namespace corvantis::processor
