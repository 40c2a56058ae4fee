/*
 * Checks measure_output against analyze_file on a 1.3 s stereo WAV, its 128 kb/s MP3 and a 0.2 s
 * mono 48 kHz WAV. Beyond equal analyses, it checks the sample count against a separate decode and
 * the channel count. It also checks that a cancel flag set in advance gives Cancelled, and that an
 * unreadable file returns the analyzer's own error wrapped.
 */
#include "measure_output.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "corvantis/analyzer/analyze_file.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::processor::detail {
namespace {

// Reference count made by decoding every packet apart from measure_output. A file that won't open
// counts 0, and a decode error or the end of the stream returns the sum so far.
std::uint64_t decoded_samples(const std::filesystem::path& file) {
  auto audio = media_io::open_audio(file);
  if (!audio) return 0;
  std::uint64_t count = 0;
  for (;;) {
    auto packet = media_io::decode_next_packet(*audio);
    if (!packet || !*packet) return count;
    count += (*packet)->size();
  }
}

// The counted measurement must give exactly what analyze_file gives.
TEST(MeasureOutput, MatchesTheAnalysisOfTheFileAndCountsItsSamples) {
  test_support::TempDir dir;
  const auto wav = dir / "a.wav";
  ASSERT_TRUE(test_support::make_tone(wav, 1.3, 997.0, -3.0, 44100, 2));
  const auto mp3 = dir / "a.mp3";
  ASSERT_TRUE(test_support::ffmpeg_convert(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "128k"}));
  const auto tiny = dir / "tiny.wav";
  ASSERT_TRUE(test_support::make_tone(tiny, 0.2, 997.0, -20.0, 48000, 1));
  for (const auto& file : {wav, mp3, tiny}) {
    SCOPED_TRACE(file.filename().string());
    auto expected = analyzer::analyze_file(file);
    ASSERT_TRUE(expected.has_value());
    auto measured = measure_output(file, nullptr);
    ASSERT_THAT(measured, test_support::IsOk());
    // The two runs stamp different times, so the timestamp is copied over to compare only the
    // measured values.
    measured->analysis.analyzed_timestamp_utc = expected->analyzed_timestamp_utc;
    EXPECT_EQ(measured->analysis, *expected);
    EXPECT_EQ(measured->sample_count, decoded_samples(file));
    EXPECT_EQ(measured->channels, file == tiny ? 1 : 2);
  }

  // The flag is already set when the call starts, so measurement must stop with Cancelled instead
  // of finishing.
  std::atomic<bool> cancel{true};
  auto cancelled = measure_output(wav, &cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind(), ProcessorError::Kind::Cancelled);

  test_support::write_file(dir / "noise.wav", "not audio at all");
  auto expected_error = analyzer::analyze_file(dir / "noise.wav");
  ASSERT_FALSE(expected_error.has_value());
  auto error = measure_output(dir / "noise.wav", nullptr);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), ProcessorError::analyzer(expected_error.error()));
}

}  // namespace
}  // namespace corvantis::processor::detail
