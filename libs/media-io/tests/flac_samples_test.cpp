// The samples a FLAC output is fed, as read back, are exactly what a decode of the finished
// file gives.

#include "corvantis/media_io/flac_samples.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/encode.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

// A quiet ramp through the low bits of every word, with samples beyond full scale and not
// finite, at the start and among the last frames.
std::vector<float> samples_of(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The ramp repeats every 4001 samples and runs from -2000 to 2000 scaled by 9 / 2^31, a peak
    // of about 8.4e-6. That is roughly 70 steps of a 24-bit word and under one step of a 16-bit
    // word.
    samples[i] = static_cast<float>(static_cast<double>(i % 4001) - 2000.0) / 2147483648.0f * 9.0f;
  }
  const float awkward[] = {1.5f,
                           -1.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           70000.0f,
                           -1e10f,
                           0.5f / 32768.0f};
  // Indexes 0 to 6 and count-7 to count-1 get the awkward values. Every case here has at least
  // 20000 samples, so the two runs never overlap.
  for (std::size_t k = 0; k < std::size(awkward); ++k) {
    samples[k] = awkward[k];
    samples[count - 1 - k] = awkward[k];
  }
  return samples;
}

std::vector<float> decoded(const std::filesystem::path& file) {
  std::vector<float> all;
  auto audio = open_audio(file);
  // Opening fails into an empty vector, and an error or an empty packet ends the loop. Either way
  // the test's size comparison catches a decode that stopped early.
  if (!audio) return all;
  for (;;) {
    auto packet = decode_next_packet(*audio);
    if (!packet || !*packet) break;
    all.insert(all.end(), (*packet)->begin(), (*packet)->end());
  }
  return all;
}

TEST(FlacWords, ReadBackAsTheFinishedFileDecodes) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint16_t channels;
    std::size_t frames;
  };
  const Case cases[] = {
      // name, bits, channels, frames
      {"16 bits, stereo, a partial group last", 16, 2, 20011},
      {"24 bits, stereo, a partial group last", 24, 2, 20011},
      {"24 bits, mono, whole groups", 24, 1, 20000},
  };
  // One folder serves every case, and each case writes out.flac again over the last.
  const test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackInfo info;
    info.codec = "flac";
    info.bits_per_sample = c.bits;
    const std::vector<float> samples = samples_of(c.frames * c.channels);
    std::vector<float> read_back;
    const WrittenSamples written = [&read_back](std::uint64_t first,
                                                std::span<const float> as_read) {
      // The callback must receive chunks in order with no gaps or overlaps. The index of each
      // chunk's first sample has to equal the count already gathered.
      EXPECT_EQ(first, read_back.size());
      read_back.insert(read_back.end(), as_read.begin(), as_read.end());
    };
    ASSERT_THAT(encode_output(dir / "out.flac", dir / "none.flac", samples, c.channels, 44100, info,
                              false, nullptr, {}, written),
                test_support::IsOk());
    const std::vector<float> from_file = decoded(dir / "out.flac");
    // Sizes are compared first so that the per-sample loop below stays within both vectors.
    ASSERT_EQ(read_back.size(), from_file.size());
    for (std::size_t i = 0; i < from_file.size(); ++i) {
      // Bit patterns are compared rather than float values. A NaN never compares equal to itself,
      // and -0 equals +0 under ==, so only identical words pass.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(read_back[i]),
                std::bit_cast<std::uint32_t>(from_file[i]))
          << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace corvantis::media_io
