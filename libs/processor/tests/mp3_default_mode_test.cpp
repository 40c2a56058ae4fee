// Files named .mp3 in the default mode (PreserveDynamics, frame gain allowed), probed, planned
// and processed as the desktop back end does: the low sample rates of MPEG-2 (16 to 24 kHz)
// and MPEG-2.5 (8 to 12 kHz) take the lossless frame gain as MPEG-1 does, with their frames
// counted right in the record and the level raised by the planned whole steps; another codec
// under the .mp3 extension is re-encoded instead of failing on the frame gain.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/probe.hpp"
#include "corvantis/processor/plan.hpp"
#include "corvantis/processor/process_track.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor {
namespace {

namespace fs = std::filesystem;
using audio_core::CheckStatus;
using audio_core::ProcessingMode;
using audio_core::ProcessingPath;
using test_support::TempDir;

// Music-like sound (plucked notes under a tremolo), quiet enough to leave room for a gain.
bool make_music(const fs::path& wav, int rate, int channels, int seconds) {
  const std::string rate_text = std::to_string(rate);
  const std::string channels_text = std::to_string(channels);
  const std::string seconds_text = std::to_string(seconds);
  return test_support::run_or_fail(
      {"sox",   "-q",  "-n",         "-r",    rate_text,    "-c",    channels_text,
       "-b",    "16",  wav.string(), "synth", seconds_text, "pluck", "220",
       "pluck", "330", "tremolo",    "3",     "40",         "vol",   "-18dB"});
}

TEST(Mp3DefaultMode, LowRateMp3sAreGainedByWholeStepsWithTheirFramesCounted) {
  const struct {
    const char* name;
    int rate;
    int channels;
    const char* bitrate;
  } cases[] = {
      // name, rate, channels, bit rate
      {"MPEG-1 at 44.1 kHz", 44100, 2, "128k"},
      {"MPEG-2 at 22.05 kHz", 22050, 2, "64k"},
      {"MPEG-2 mono at 16 kHz", 16000, 1, "32k"},
      {"MPEG-2.5 at 8 kHz", 8000, 1, "16k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path wav = dir / "music.wav";
    ASSERT_TRUE(make_music(wav, c.rate, c.channels, 6));
    const fs::path source = dir / "track.mp3";
    ASSERT_TRUE(test_support::ffmpeg_convert(
        wav, source, {"-c:a", "libmp3lame", "-b:a", c.bitrate, "-metadata", "title=Low Rate"}));

    // The analysis the plan is made from, with every frame its decode gave back.
    auto counted = analyzer::analyze_file_counted(source);
    ASSERT_THAT(counted, test_support::IsOk());
    const audio_core::AnalysisResult& analysis = counted->analysis;
    const std::uint64_t decoded_frames = counted->sample_count / counted->channels;
    const ProcessingPath path =
        select_processing_path("mp3", "mp3", ProcessingMode::PreserveDynamics, true);
    ASSERT_EQ(path, ProcessingPath::LossyFrameGain);
    auto plan = build_processing_plan("file_000000000000", analysis, -10.0, -1.0,
                                      ProcessingMode::PreserveDynamics, path,
                                      (dir / "out" / "track.mp3").string(), false, true);
    ASSERT_TRUE(plan);
    const double steps = std::round(plan->applied_gain_db / media_io::MP3_GAIN_STEP_DB);
    ASSERT_GE(steps, 2.0) << plan->applied_gain_db << " dB";

    auto result = process_track(*plan, source.string());
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_EQ(result->actual_processing_method, "LosslessMp3FrameGain");
    EXPECT_NE(result->verification_status, audio_core::VerificationStatus::Failed);
    // The source's frames, counted from the headers of every frame of its version, are the
    // track's length with no more than the encoder's delay and padding: at least the six
    // seconds encoded, at most every frame the decoder gives back.
    EXPECT_GE(result->sample_duration_source, 6u * static_cast<unsigned>(c.rate));
    EXPECT_LE(result->sample_duration_source, decoded_frames);
    EXPECT_EQ(result->sample_duration_output, result->sample_duration_source);
    EXPECT_EQ(result->frame_count_match, CheckStatus::Passed);
    // The level by the peak, which no gate moves (the loudness would: raised by 15 dB, the
    // plucks' quiet tails pass the meter's absolute gate).
    ASSERT_TRUE(result->output_sample_peak_dbfs);
    ASSERT_TRUE(analysis.sample_peak_dbfs);
    EXPECT_NEAR(*result->output_sample_peak_dbfs - *analysis.sample_peak_dbfs,
                steps * media_io::MP3_GAIN_STEP_DB, 0.02);
  }
}

// Re-encoded in its own format where the encoder writes that, else as its name says.
TEST(Mp3DefaultMode, AnotherCodecUnderTheMp3ExtensionIsReencoded) {
  const struct {
    const char* name;
    std::vector<std::string> encoding;
    const char* output_codec;
  } cases[] = {
      {"raw AAC", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, "aac"},
      {"M4A", {"-c:a", "aac", "-b:a", "128k", "-f", "mp4"}, "aac"},
      {"Ogg Vorbis", {"-c:a", "libvorbis", "-f", "ogg"}, "mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path wav = dir / "music.wav";
    ASSERT_TRUE(make_music(wav, 44100, 2, 4));
    const fs::path source = dir / "track.mp3";
    ASSERT_TRUE(test_support::ffmpeg_convert(wav, source, c.encoding));

    auto probed = media_io::probe_audio_file(source);
    ASSERT_THAT(probed, test_support::IsOk());
    const ProcessingPath path = select_processing_path(probed->container, probed->codec,
                                                       ProcessingMode::PreserveDynamics, true);
    EXPECT_EQ(path, ProcessingPath::LossyReencode) << probed->codec;
    auto analysis = analyzer::analyze_file(source);
    ASSERT_THAT(analysis, test_support::IsOk());
    auto plan = build_processing_plan("file_000000000000", *analysis, -14.0, -1.0,
                                      ProcessingMode::PreserveDynamics, path,
                                      (dir / "out" / "track.mp3").string(), false, true);
    ASSERT_TRUE(plan);
    auto result = process_track(*plan, source.string());
    ASSERT_THAT(result, test_support::IsOk());
    EXPECT_NE(result->verification_status, audio_core::VerificationStatus::Failed);
    auto output = media_io::probe_audio_file(dir / "out" / "track.mp3");
    ASSERT_THAT(output, test_support::IsOk());
    EXPECT_EQ(output->codec, c.output_codec);
    EXPECT_EQ(result->actual_processing_method, "LossyReencode");
  }
}

}  // namespace
}  // namespace corvantis::processor
