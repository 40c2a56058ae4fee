// A FLAC output measured from the integer samples its encoder is fed gives the very measurement
// of the finished file decoded afterwards, and the very file the encoder made when it converted
// float samples itself.

#include "written_flac.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/processor/render.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"
#include "encode_test_support.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;

// Samples every conversion must get right: beyond full scale and beyond any word, not finite,
// on and beside the rounding halves of a 16-bit word, of a 24-bit one and of the 32-bit word
// the 24 bits are taken from.
std::vector<float> awkward_samples() {
  const float inf = std::numeric_limits<float>::infinity();
  return {1.5f,
          -2.0f,
          1.0f,
          -1.0f,
          std::numeric_limits<float>::quiet_NaN(),
          inf,
          -inf,
          65535.0f,
          70000.0f,
          -70000.0f,
          131072.5f,
          1e10f,
          -1e10f,
          3e9f,
          1e20f,
          -1e20f,
          0.5f / 32768.0f,
          1.5f / 32768.0f,
          -2.5f / 32768.0f,
          0.5f / 8388608.0f,
          1.5f / 8388608.0f,
          -0.5f / 8388608.0f,
          -0.25f / 8388608.0f,
          128.0f / 2147483648.0f,
          -129.0f / 2147483648.0f,
          -0.0f,
          std::nextafter(1.0f, 0.0f)};
}

// Two seconds of program and `extra_frames` more, the awkward samples both early on and in the
// last frames (which the encoder converted one by one when they made no whole group of 16).
std::vector<float> program(std::uint16_t channels, std::uint32_t sample_rate,
                           std::size_t extra_frames) {
  std::vector<float> samples = swept_program(channels, sample_rate, 0.9, 0.3);
  samples.resize(samples.size() + extra_frames * channels, 0.25f);
  const std::vector<float> awkward = awkward_samples();
  for (std::size_t k = 0; k < awkward.size(); ++k) samples[1000 + k] = awkward[k];
  const std::size_t last = std::max<std::size_t>(extra_frames, 1) * channels;
  for (std::size_t k = 0; k < last; ++k) {
    samples[samples.size() - last + k] = awkward[k % awkward.size()];
  }
  return samples;
}

// The file the encoder makes from the same samples fed as floats (as a FLAC encode without a
// source to take tags from was run before its samples were converted here).
std::string encoded_from_floats(const fs::path& dir, const std::vector<float>& samples,
                                std::uint16_t channels, std::uint32_t sample_rate,
                                std::uint16_t bits) {
  const fs::path raw = dir / "floats.f32";
  test_support::write_file(raw, std::string(reinterpret_cast<const char*>(samples.data()),
                                            samples.size() * sizeof(float)));
  const fs::path flac = dir / "from_floats.flac";
  std::vector<std::string> argv{"ffmpeg",    "-nostdin",
                                "-y",        "-hide_banner",
                                "-loglevel", "error",
                                "-f",        "f32le",
                                "-ar",       std::to_string(sample_rate),
                                "-ac",       std::to_string(channels),
                                "-i",        raw.string(),
                                "-c:a",      "flac"};
  if (bits == 24) {
    argv.insert(argv.end(), {"-sample_fmt", "s32", "-bits_per_raw_sample", "24"});
  } else {
    argv.insert(argv.end(), {"-sample_fmt", "s16"});
  }
  argv.push_back(flac.string());
  if (!test_support::run_or_fail(argv)) return {};
  return test_support::read_file(flac);
}

TEST(MeasureWrittenFlac, GivesTheMeasurementOfTheFinishedFile) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::size_t extra_frames;  // beyond two seconds: the last ones short of a group of 16
  };
  const std::vector<Case> cases{
      // name, bits, channels, rate, extra frames
      {"16 bits, stereo", 16, 2, 44100, 13},
      {"24 bits, stereo", 24, 2, 44100, 13},
      {"24 bits, mono", 24, 1, 48000, 5},
      {"16 bits, mono, whole groups only", 16, 1, 22050, 0},
      {"16 bits, 3 channels", 16, 3, 44100, 15},
      {"24 bits, 4 channels", 24, 4, 44100, 3},
      {"16 bits, 5 channels", 16, 5, 48000, 9},
      {"24 bits, 5.1", 24, 6, 48000, 7},
      {"16 bits, 7 channels", 16, 7, 44100, 2},
      {"16 bits, 8 channels", 16, 8, 96000, 1},
  };
  const test_support::TempDir dir;
  for (const Case& c : cases) {
    const std::vector<float> samples = program(c.channels, c.sample_rate, c.extra_frames);
    const std::string from_floats =
        encoded_from_floats(dir.path(), samples, c.channels, c.sample_rate, c.bits);
    for (const bool while_written : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (while_written ? ", while written" : ", after"));
      EncodeContext context;
      context.temporary_output_path = dir / "out.flac";
      context.source_path = dir / "no-source.flac";
      context.source_channels = c.channels;
      context.source_sample_rate = c.sample_rate;
      context.source_track_info = {std::nullopt, "flac", c.bits, false, false};
      context.measure_while_written = while_written;
      test_support::write_file(context.temporary_output_path, "");

      auto measured = encode_and_measure(context, samples);
      ASSERT_THAT(measured, test_support::IsOk());
      expect_measured_as_decoded(*measured, context.temporary_output_path);
      EXPECT_TRUE(test_support::read_file(context.temporary_output_path) == from_floats);
    }
  }
}

}  // namespace
}  // namespace corvantis::processor::detail
