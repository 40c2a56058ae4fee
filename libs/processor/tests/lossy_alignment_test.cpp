// A re-encoded lossy output plays in step with its source: decoded by ffmpeg (which drops
// what the files state as encoder delay and padding), it has the source's frame count and
// its sound starts on the same frame.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/heard_audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using audio_core::ProcessingPlan;
using test_support::decoded_by_ffmpeg;
using test_support::lag_frames;
using test_support::TempDir;

// Silence, a burst of white noise that starts on one frame, then silence: a lag shows as a
// single sharp peak of the correlation.
bool make_source(const fs::path& file, const std::vector<std::string>& encoding) {
  const fs::path wav = file.parent_path() / "burst.wav";
  if (!test_support::run_or_fail({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  wav.string(), "synth", "0.4", "whitenoise", "vol", "-6dB", "pad",
                                  "0.3", "0.5"})) {
    return false;
  }
  return test_support::ffmpeg_convert(wav, file, encoding);
}

TEST(LossyAlignment, ReencodedOutputsKeepTheSourcesFramesInNumberAndPosition) {
  struct Case {
    const char* name;
    const char* extension;
    std::vector<std::string> encoding;  // of the source, by ffmpeg
    ProcessingMode mode;
    double gain_db;
    double gain_without_limiting_db;
    const char* method;
  };
  const std::vector<Case> cases{
      // name, extension, source encoding, mode, gain, gain the limiter is not needed for, method
      {"mp3 128k kept dynamics",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "128k"},
       ProcessingMode::PreserveDynamics,
       -3.0,
       -3.0,
       "LossyReencode"},
      {"mp3 320k to a target",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "320k"},
       ProcessingMode::MatchTarget,
       -2.0,
       -2.0,
       "LossyReencode"},
      {"mp3 128k through the limiter",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "128k"},
       ProcessingMode::MatchTarget,
       8.0,
       4.0,
       "PcmGainWithTruePeakLimiter"},
      {"mp3 320k through the limiter",
       ".mp3",
       {"-c:a", "libmp3lame", "-b:a", "320k"},
       ProcessingMode::MatchTarget,
       8.0,
       4.0,
       "PcmGainWithTruePeakLimiter"},
      {"m4a kept dynamics",
       ".m4a",
       {"-c:a", "aac", "-b:a", "192k"},
       ProcessingMode::PreserveDynamics,
       -3.0,
       -3.0,
       "LossyReencode"},
      {"m4a to a target",
       ".m4a",
       {"-c:a", "aac", "-b:a", "192k"},
       ProcessingMode::MatchTarget,
       -2.0,
       -2.0,
       "LossyReencode"},
      {"m4a through the limiter",
       ".m4a",
       {"-c:a", "aac", "-b:a", "192k"},
       ProcessingMode::MatchTarget,
       8.0,
       4.0,
       "PcmGainWithTruePeakLimiter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / (std::string("source") + c.extension);
    ASSERT_TRUE(make_source(source, c.encoding));
    const fs::path destination = dir / (std::string("output") + c.extension);
    ProcessingPlan plan;
    plan.source_file_id = "file_000000000000";
    plan.target_lufs = -14.0;
    plan.true_peak_ceiling_dbtp = -1.0;
    plan.mode = c.mode;
    plan.requested_gain_db = c.gain_db;
    plan.gain_achievable_without_limiting_db = c.gain_without_limiting_db;
    plan.applied_gain_db = c.gain_db;
    plan.selected_path = ProcessingPath::LossyReencode;
    plan.re_encoding_required = true;
    plan.destination_path = destination.string();

    auto result = process_track(plan, source.string());
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_EQ(result->actual_processing_method, c.method);

    const std::vector<float> heard_source = decoded_by_ffmpeg(source);
    const std::vector<float> heard_output = decoded_by_ffmpeg(destination);
    ASSERT_FALSE(heard_source.empty());
    EXPECT_EQ(heard_output.size(), heard_source.size());
    EXPECT_EQ(lag_frames(heard_source, heard_output), 0);
    // Both decoded in full, delay and padding included, they are as long as each other too.
    EXPECT_EQ(result->sample_duration_output, result->sample_duration_source);
    EXPECT_EQ(result->frame_count_match, CheckStatus::Passed);
  }
}

}  // namespace
}  // namespace corvantis::processor
