#include "limiter_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "corvantis/analyzer/true_peak_detector.hpp"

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

    // The same magnitudes with each channel's samples set apart on the way.
    std::fill(left.begin(), left.end(), -1.0);
    std::fill(right.begin(), right.end(), -1.0);
    std::vector<float> left_f32(groups * kGroup + 1, -7.0f);
    std::vector<float> right_f32(groups * kGroup + 1, -7.0f);
    split_stereo_with_magnitudes(samples.data(), c.frames, left_f32.data(), right_f32.data(),
                                 left.data(), right.data());
    for (std::size_t g = 0; g < groups; ++g) {
      EXPECT_TRUE(same_magnitude(left[g], per_channel[0][g])) << "split left group " << g;
      EXPECT_TRUE(same_magnitude(right[g], per_channel[1][g])) << "split right group " << g;
    }
    for (std::size_t i = 0; i <= groups * kGroup; ++i) {
      const float none = i == groups * kGroup ? -7.0f : 0.0f;
      const float l = i < c.frames ? samples[2 * i] : none;
      const float r = i < c.frames ? samples[2 * i + 1] : none;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(left_f32[i]), std::bit_cast<std::uint32_t>(l))
          << "left sample " << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(right_f32[i]), std::bit_cast<std::uint32_t>(r))
          << "right sample " << i;
    }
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

// The f32 screening of the true-peak estimates at each usual oversampling: a group whose f64
// estimate (the detector's own) exceeds the level always stays loud, however close to the
// level, and groups far under it are let go. The material: noise at full scale, with edge
// values in one stretch.
struct ScreeningCase {
  std::string name;
  std::uint32_t sample_rate;
  std::size_t edge_every;
};

TEST(LimiterKernelsTest, ScreeningInF32KeepsEveryGroupOverTheLevel) {
  const std::vector<ScreeningCase> cases = {
      {"4x oversampling", 44100, 0},
      {"2x oversampling", 96000, 0},
      {"4x oversampling, edge values", 48000, 23},
      {"2x oversampling, edge values", 88200, 29},
  };
  constexpr std::size_t kGroups = 96;
  for (const ScreeningCase& c : cases) {
    SCOPED_TRACE(c.name);
    analyzer::TruePeakDetector detector(c.sample_rate);
    const auto& phases = detector.phases();
    const std::size_t taps = detector.factor() == 4 ? 12 : 24;
    std::vector<float> coefficients;
    for (std::size_t p = 1; p < phases.size(); ++p) {
      ASSERT_EQ(phases[p].coefficients.size(), taps);
      for (double k : phases[p].coefficients) coefficients.push_back(static_cast<float>(k));
    }
    const std::size_t centre = phases[0].offsets[0];
    const std::size_t back = (detector.lead() + kGroup - 1) / kGroup;

    // The history (zeros) in whole groups, the run, and a group of room.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level_of(-1.0f, 1.0f);
    std::vector<float> x((back + kGroups + 1) * kGroup, 0.0f);
    float* run = x.data() + back * kGroup;
    const std::vector<float> edges = edge_values();
    for (std::size_t i = 0; i < kGroups * kGroup; ++i) {
      // Louder and quieter stretches, so that the estimates spread over a wide range.
      run[i] = level_of(rng) * (i / 64 % 2 == 0 ? 1.0f : 0.01f);
      if (c.edge_every != 0 && i >= 320 && i < 400 && i % c.edge_every == 0) {
        run[i] = edges[i / c.edge_every % edges.size()];
      }
    }
    std::vector<double> magnitudes(back + kGroups, 0.0);
    std::vector<double> estimates(kGroups, 0.0);
    for (std::size_t i = 0; i < kGroups * kGroup; ++i) {
      double& m = magnitudes[back + i / kGroup];
      const double a = std::fabs(static_cast<double>(run[i]));
      m = std::isnan(a) || std::isnan(m) ? std::numeric_limits<double>::quiet_NaN()
                                         : std::max(m, a);
      double& e = estimates[i / kGroup];
      const double v = detector.push_sample(static_cast<double>(run[i]));
      e = std::isnan(v) || std::isnan(e) ? std::numeric_limits<double>::quiet_NaN()
                                         : std::max(e, v);
    }

    const float allowance = screening_allowance(taps, detector.gain_bound());
    const auto keep_hot = detector.factor() == 4 ? keep_hot_groups_4x : keep_hot_groups_2x;
    std::size_t cleared_far_under = 0;
    for (std::size_t probe = 0; probe < kGroups; ++probe) {
      const double estimate = estimates[probe];
      if (!std::isfinite(estimate) || estimate == 0.0) continue;
      // A level a hair under this group's estimate, in f32 at or under the f64 figure.
      float level = std::nextafter(static_cast<float>(estimate), 0.0f);
      if (static_cast<double>(level) >= estimate) level = std::nextafter(level, 0.0f);
      std::vector<unsigned char> loud(kGroups, 1);
      keep_hot(coefficients.data(), centre, run, magnitudes.data(), back, kGroups, allowance, level,
               loud.data());
      for (std::size_t g = 0; g < kGroups; ++g) {
        if (!(estimates[g] <= static_cast<double>(level))) {
          EXPECT_EQ(loud[g], 1) << "group " << g << " (estimate " << estimates[g]
                                << ") let go at level " << level;
        } else if (estimates[g] < 0.5 * static_cast<double>(level)) {
          cleared_far_under += loud[g] == 0;
        }
      }
    }
    EXPECT_GT(cleared_far_under, 0u) << "no group far under the level was let go";
  }
}

}  // namespace
}  // namespace corvantis::processor::detail
