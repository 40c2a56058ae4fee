// An output measured while its encoder writes it gives the very measurement of the finished
// file read afterwards.

#include "running_encode.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "encode_test_support.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;

// Builds the test signal for a case from swept_program at that case's channel count and rate, with
// the same two other arguments every time, so all cases get the same kind of signal in their own
// layout.
std::vector<float> program(std::uint16_t channels, std::uint32_t sample_rate) {
  return swept_program(channels, sample_rate, 0.5, 0.1);
}

TEST(MeasureOutputWhileWritten, GivesTheMeasurementOfTheFinishedFile) {
  struct Case {
    const char* name;
    const char* extension;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    media_io::TrackInfo source;
  };
  // The first three cases keep the output FLAC and vary bit depth, channel count or rate. The last
  // case writes MP3 and gives its source track a value where the FLAC cases give std::nullopt.
  const std::vector<Case> cases{
      // name, output, channels, rate, source track
      {"FLAC, 16 bits, stereo", "flac", 2, 44100, {std::nullopt, "flac", 16, false, false}},
      {"FLAC, 24 bits, mono", "flac", 1, 48000, {std::nullopt, "flac", 24, false, false}},
      {"FLAC, 16 bits, 96 kHz", "flac", 2, 96000, {std::nullopt, "flac", 16, false, false}},
      {"MP3", "mp3", 2, 44100, {192000, "mp3", std::nullopt, false, false}},
  };
  // One temporary folder serves every case, so cases that share an extension reuse the names
  // source.<ext> and out.<ext>, and tone.wav is made again for each case.
  const test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A source with a tag, which the encoder copies.
    const fs::path source = dir / (std::string("source.") + c.extension);
    // The tone is made at the case's own rate and channel count, so the source file agrees with
    // what the context declares in source_channels and source_sample_rate.
    ASSERT_TRUE(
        test_support::make_tone(dir / "tone.wav", 0.5, 440.0, -12.0, c.sample_rate, c.channels));
    ASSERT_TRUE(
        test_support::ffmpeg_convert(dir / "tone.wav", source, {"-metadata", "title=Growing"}));
    EncodeContext context;
    context.temporary_output_path = dir / (std::string("out.") + c.extension);
    context.source_path = source;
    context.source_channels = c.channels;
    context.source_sample_rate = c.sample_rate;
    context.source_track_info = c.source;
    context.measure_while_written = true;
    // The output path already exists as an empty file before start, so the encoder begins from an
    // existing file with nothing in it.
    test_support::write_file(context.temporary_output_path, "");

    const std::vector<float> samples = program(c.channels, c.sample_rate);
    media_io::StreamedSamples supplied;
    // The whole program is supplied before the encode starts.
    supplied.supply(samples);
    RunningEncode encode;
    ASSERT_TRUE(encode.start(context, supplied));
    auto while_written = encode.finish_and_measure();
    ASSERT_THAT(while_written, test_support::IsOk());
    // Confirms the measurement was taken by the running path, since measure_while_written was set.
    EXPECT_TRUE(encode.read_while_written());
    // Checks the running measurement against the file as decoded afterwards from the same
    // temporary output path.
    expect_measured_as_decoded(*while_written, context.temporary_output_path);
  }
}

}  // namespace
}  // namespace corvantis::processor::detail
