// A WAV output measured from the samples it is written from gives the very measurement of the
// finished file decoded afterwards.

#include "written_wav.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "encode_test_support.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;

// Two seconds of a swept tone over noise, loud enough for the meter's gates, with samples
// every conversion must get right sprinkled in: beyond full scale, not finite, on and beside
// the rounding halves of each word size.
std::vector<float> program(std::uint16_t channels, std::uint32_t sample_rate) {
  std::vector<float> samples = swept_program(channels, sample_rate, 0.9, 0.3);
  const float inf = std::numeric_limits<float>::infinity();
  // Rounding points on the 16-bit and 24-bit integer scales, alongside out-of-range and non-finite
  // values.
  const std::vector<float> awkward{1.5f,
                                   -2.0f,
                                   1.0f,
                                   -1.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   inf,
                                   -inf,
                                   0.5f / 32767.0f,
                                   -0.5f / 32767.0f,
                                   100.5f / 32767.0f,
                                   0.5f / 8388607.0f,
                                   -1000.5f / 8388607.0f,
                                   1e-9f,
                                   -0.0f,
                                   std::nextafter(1.0f, 0.0f)};
  // The values start at sample 1000 and sit 97 apart, the last at 2358. For every channel count
  // used here, 97 leaves remainder 1, so successive values step through the channels.
  for (std::size_t k = 0; k < awkward.size(); ++k) samples[1000 + 97 * k] = awkward[k];
  return samples;
}

TEST(MeasureWrittenWav, GivesTheMeasurementOfTheFinishedFile) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    media_io::TrackInfo source;
    bool source_with_tags;  // a WAV source whose chunks the output carries
  };
  const std::vector<Case> cases{
      // name, channels, rate, source track, source with tags
      {"16 bits, stereo", 2, 44100, {std::nullopt, "pcm_s16le", 16, false, false}, false},
      {"16 bits, stereo, tagged", 2, 44100, {std::nullopt, "pcm_s16le", 16, false, false}, true},
      {"24 bits, mono", 1, 48000, {std::nullopt, "pcm_s24le", 24, false, false}, false},
      {"24 bits, 6 channels", 6, 48000, {std::nullopt, "pcm_s24le", 24, false, false}, false},
      {"32 bits", 2, 96000, {std::nullopt, "pcm_s32le", 32, false, false}, false},
      {"32-bit float", 2, 44100, {std::nullopt, "pcm_f32le", 32, true, false}, false},
      {"no stated depth", 2, 44100, {std::nullopt, "mp3", std::nullopt, false, false}, false},
  };
  const test_support::TempDir dir;
  // WrittenFirst measures after the file is written, WrittenAlongside measures while it is
  // written, and ReadAsWritten feeds the encoder through a streamed reader.
  enum class Way { WrittenFirst, WrittenAlongside, ReadAsWritten };
  for (const Case& c : cases) {
    for (const Way way : {Way::WrittenFirst, Way::WrittenAlongside, Way::ReadAsWritten}) {
      SCOPED_TRACE(std::string(c.name) + (way == Way::WrittenFirst       ? ", written first"
                                          : way == Way::WrittenAlongside ? ", written alongside"
                                                                         : ", read as written"));
      EncodeContext context;
      context.temporary_output_path = dir / "out.wav";
      // No file is made at this path, so the output has no source chunks to take over.
      context.source_path = dir / "absent.wav";
      if (c.source_with_tags) {
        context.source_path = dir / "tagged.wav";
        ASSERT_TRUE(test_support::make_tone(dir / "tone.wav", 0.3, 440.0, -12.0, c.sample_rate,
                                            c.channels));
        // A tagged source is made by converting a plain tone with a title, so the output carries
        // real source chunks.
        ASSERT_TRUE(test_support::ffmpeg_convert(dir / "tone.wav", context.source_path,
                                                 {"-metadata", "title=Written"}));
      }
      context.source_channels = c.channels;
      context.source_sample_rate = c.sample_rate;
      context.source_track_info = c.source;
      context.measure_while_written = way == Way::WrittenAlongside;
      // Every case must take the measured-from-samples route, including a source with no stated
      // depth.
      ASSERT_TRUE(measured_from_written_samples(context));

      const std::vector<float> samples = program(c.channels, c.sample_rate);
      const media_io::StreamedSamples on_demand(
          [&samples](std::size_t offset, std::span<float> out, const std::atomic<bool>&) {
            // A read at the end returns fewer samples, and a read at offset equal to the size
            // returns 0. The cancel flag is ignored.
            const std::size_t count = std::min(out.size(), samples.size() - offset);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
            return count;
          });
      auto measured = way == Way::ReadAsWritten
                          ? encode_and_measure_wav_streamed(context, on_demand)
                          : encode_and_measure_wav(context, samples);
      ASSERT_THAT(measured, test_support::IsOk());
      // Each way must give the same measurement as decoding the finished file.
      expect_measured_as_decoded(*measured, context.temporary_output_path);
    }
  }
}

// A writer that starts again from the first sample is measured from its last attempt; one
// that reads anywhere else leaves the measurement to a decode of the file.
TEST(MeasureWrittenWav, ReadsThroughTheWriterFollowItsAttempts) {
  const std::vector<float> samples = program(3, 44100);
  const media_io::WavSampleFormat format{24, false};
  // The reference is measured in a single pass, for the attempts below to be compared against.
  auto whole = measure_as_written(samples, 3, 44100, format, nullptr);
  ASSERT_THAT(whole, test_support::IsOk());
  struct Case {
    const char* name;
    // Each read fills the 1000-sample buffer unless it reaches the end, so the next offset is the
    // start plus the count returned.
    std::vector<std::size_t> offsets;  // of the reads, each of 1000 samples or to the end
    bool in_order;
  };
  const std::vector<Case> cases{
      // name, read offsets, in order
      {"one attempt", {0, 1000, 2000}, true},
      {"a second attempt", {0, 1000, 0, 1000, 2000}, true},
      {"a read skipped", {0, 2000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = WrittenWavMeter::create(3, 44100, format);
    ASSERT_THAT(meter, test_support::IsOk());
    media_io::StreamedSamples held;
    held.supply(samples);
    MeteredSamples metered(held, *meter);
    const media_io::StreamedSamples read_through(metered.producer());
    const std::atomic<bool> never{false};
    std::vector<float> out(1000);
    std::size_t offset = 0;
    for (const std::size_t at : c.offsets) {
      offset = at + read_through.read(at, out, never);
    }
    while (c.in_order && offset < samples.size()) offset += read_through.read(offset, out, never);
    EXPECT_EQ(metered.in_order(), c.in_order);
    // Out of order, finish is never called, because the measurement is left to a decode of the
    // file.
    if (!c.in_order) continue;
    MeasuredOutput measured = meter->finish();
    // Only the timestamp is copied over, so every other analysis field must equal the one-pass
    // reference.
    measured.analysis.analyzed_timestamp_utc = whole->analysis.analyzed_timestamp_utc;
    EXPECT_EQ(measured.analysis, whole->analysis);
    // Counts each sample once, even after a restart from the first sample.
    EXPECT_EQ(measured.sample_count, samples.size());
  }
}

// The write's error comes first, as when the written file was decoded; a cancel fails the
// measurement.
TEST(MeasureWrittenWav, WriteErrorsAndCancelsAsTheDecodingMeasurement) {
  struct Case {
    const char* name;
    const char* output;  // under the test's folder
    std::uint16_t channels;
  };
  const std::vector<Case> cases{
      // name, output, channels
      {"folder missing", "missing/out.wav", 2},
      {"no channels", "out.wav", 0},
  };
  const test_support::TempDir dir;
  const std::vector<float> samples = program(2, 44100);
  for (const bool alongside : {false, true}) {
    EncodeContext context;
    context.source_sample_rate = 44100;
    // The context is reused across cases, so each case must set both the output path and the
    // channel count.
    context.source_track_info = {std::nullopt, "pcm_s16le", 16, false, false};
    context.measure_while_written = alongside;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (alongside ? ", written alongside" : ", written first"));
      context.temporary_output_path = dir / c.output;
      context.source_channels = c.channels;
      // The error that encode_output gives on its own for the same inputs, which the measuring
      // call must pass on unchanged.
      auto expected =
          media_io::encode_output(context.temporary_output_path, context.source_path, samples,
                                  c.channels, 44100, context.source_track_info, false);
      ASSERT_FALSE(expected.has_value());
      auto failed = encode_and_measure_wav(context, samples);
      ASSERT_FALSE(failed.has_value());
      // Compared in full, so the write's own error is reported rather than any error from
      // measuring.
      EXPECT_EQ(failed.error(), ProcessorError::from_media_io(expected.error()));
    }

    SCOPED_TRACE(alongside ? "cancelled, written alongside" : "cancelled, written first");
    context.temporary_output_path = dir / "out.wav";
    context.source_channels = 2;
    // Set before the call, so both ways stop before any measurement and report Cancelled.
    std::atomic<bool> cancel{true};
    context.cancel = &cancel;
    auto cancelled = encode_and_measure_wav(context, samples);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ProcessorError::Kind::Cancelled);
  }
}

}  // namespace
}  // namespace corvantis::processor::detail
