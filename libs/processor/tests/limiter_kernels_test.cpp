#include "limiter_kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvantis::processor::detail {
namespace {

constexpr std::size_t kGroup = kKernelGroup;

// Values where a vector copy could part from the plain one: NaNs (quiet, signalling, with a
// sign), infinities, subnormals, signed zeros and the extremes of f32.
std::vector<float> edge_values() {
  using limits = std::numeric_limits<float>;
  return {0.25f,
          -0.0f,
          limits::quiet_NaN(),
          -0.5f,
          limits::denorm_min(),
          -limits::infinity(),
          limits::min() / 4.0f,
          std::bit_cast<float>(std::uint32_t{0x7f800001}),  // signalling NaN
          limits::max(),
          -limits::denorm_min(),
          limits::infinity(),
          -limits::quiet_NaN(),
          -limits::max(),
          1.0f,
          0.0f};
}

// Interleaved samples: quiet material with edge values spread over it, `edge_every` samples
// apart (0: none).
std::vector<float> frames_with_edges(std::size_t channels, std::size_t frames,
                                     std::size_t edge_every) {
  std::vector<float> samples(channels * frames);
  const std::vector<float> edges = edge_values();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.001f * static_cast<float>((i * 37) % 101) - 0.05f;
    if (edge_every != 0 && i % edge_every == edge_every - 1) {
      samples[i] = edges[(i / edge_every) % edges.size()];
    }
  }
  return samples;
}

// The largest |x| (as f64) of each group of 8 samples of one channel; NaN where one is a NaN.
std::vector<double> plain_magnitudes(const std::vector<float>& samples, std::size_t channels,
                                     std::size_t channel) {
  const std::size_t frames = samples.size() / channels;
  std::vector<double> magnitudes((frames + kGroup - 1) / kGroup, 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = std::fabs(static_cast<double>(samples[i * channels + channel]));
    double& largest = magnitudes[i / kGroup];
    if (std::isnan(x) || std::isnan(largest)) {
      largest = std::numeric_limits<double>::quiet_NaN();
    } else {
      largest = std::max(largest, x);
    }
  }
  return magnitudes;
}

bool same_magnitude(double a, double b) {
  return std::isnan(a) ? std::isnan(b)
                       : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct KernelCase {
  std::string name;
  std::size_t channels;
  std::size_t frames;
  std::size_t edge_every;  // an edge value every this many samples (0: none)
};

const std::vector<KernelCase>& kernel_cases() {
  static const std::vector<KernelCase> cases = {
      {"stereo, one frame", 2, 1, 1},
      {"stereo, one group short of a sample", 2, 7, 3},
      {"stereo, one group", 2, 8, 5},
      {"stereo, one group and a frame", 2, 9, 2},
      {"stereo, eight groups but a frame", 2, 63, 7},
      {"stereo, eight groups", 2, 64, 11},
      {"stereo, eight groups and a frame", 2, 65, 13},
      {"stereo, many groups with a ragged end", 2, 4093, 17},
      {"stereo, no edge values", 2, 200, 0},
      {"mono, ragged", 1, 77, 3},
      {"three channels, ragged", 3, 131, 4},
  };
  return cases;
}

// The group magnitudes, per channel and for both channels of stereo frames at once, are the
// plain ones: each group's largest magnitude, a NaN wherever the group holds one.
TEST(LimiterKernelsTest, GroupMagnitudesMatchThePlainForm) {
  for (const KernelCase& c : kernel_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<float> samples = frames_with_edges(c.channels, c.frames, c.edge_every);
    const std::size_t groups = (c.frames + kGroup - 1) / kGroup;
    std::vector<std::vector<double>> per_channel(c.channels);
    for (std::size_t channel = 0; channel < c.channels; ++channel) {
      const std::vector<double> expected = plain_magnitudes(samples, c.channels, channel);
      std::vector<double> magnitudes(groups + 1, -1.0);
      channel_group_magnitudes(samples.data(), c.channels, channel, c.frames, magnitudes.data());
      for (std::size_t g = 0; g < groups; ++g) {
        EXPECT_TRUE(same_magnitude(magnitudes[g], expected[g]))
            << "channel " << channel << " group " << g << ": " << magnitudes[g] << " against "
            << expected[g];
      }
      EXPECT_EQ(magnitudes[groups], -1.0) << "written past the last group";
      per_channel[channel] = expected;
    }
    if (c.channels != 2) continue;
    std::vector<double> left(groups + 1, -1.0);
    std::vector<double> right(groups + 1, -1.0);
    stereo_group_magnitudes(samples.data(), c.frames, left.data(), right.data());
    for (std::size_t g = 0; g < groups; ++g) {
      EXPECT_TRUE(same_magnitude(left[g], per_channel[0][g])) << "left group " << g;
      EXPECT_TRUE(same_magnitude(right[g], per_channel[1][g])) << "right group " << g;
    }
    EXPECT_EQ(left[groups], -1.0) << "written past the last group";
    EXPECT_EQ(right[groups], -1.0) << "written past the last group";
  }
}

// A channel's samples laid out for a range of groups: each the sample converted to f64 (a NaN
// as the plain conversion gives it), zeros past the last frame in the last group, and nothing
// written outside the range.
TEST(LimiterKernelsTest, ChannelGroupsLaidOutAsThePlainConversion) {
  for (const KernelCase& c : kernel_cases()) {
    const std::vector<float> samples = frames_with_edges(c.channels, c.frames, c.edge_every);
    const std::size_t groups = (c.frames + kGroup - 1) / kGroup;
    const std::size_t ranges[][2] = {{0, groups}, {groups / 2, groups}, {0, (groups + 1) / 2}};
    for (std::size_t channel = 0; channel < c.channels; ++channel) {
      for (const auto& range : ranges) {
        SCOPED_TRACE(c.name + ", channel " + std::to_string(channel) + ", groups " +
                     std::to_string(range[0]) + " to " + std::to_string(range[1]));
        const double untouched = -7.0;
        std::vector<double> out(groups * kGroup + kGroup, untouched);
        deinterleave_channel_groups(samples.data(), c.channels, channel, c.frames, range[0],
                                    range[1], out.data());
        for (std::size_t i = 0; i < out.size(); ++i) {
          double expected = untouched;
          if (i >= range[0] * kGroup && i < range[1] * kGroup) {
            expected = i < c.frames ? static_cast<double>(samples[i * c.channels + channel]) : 0.0;
          }
          EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected))
              << "sample " << i << ": " << out[i] << " against " << expected;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvantis::processor::detail
