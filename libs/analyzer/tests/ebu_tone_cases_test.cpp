// EBU Tech 3341 minimum-requirement tone cases, synthesised at 48 kHz. The
// expected values are the standard's, compared after adding back the constant
// of our unity-gain high-pass stage (about 0.043 dB at 48 kHz).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "signals.hpp"

namespace corvantis::analyzer {
namespace {

using testing_signals::from_dbfs;

constexpr std::uint32_t kRate = 48000;

struct Segment {
  double seconds;
  double level_dbfs;
};

// A 1 kHz stereo tone whose level steps through the segments, phase-continuous.
std::vector<float> stepped_tone(const std::vector<Segment>& segments, std::uint16_t channels = 2,
                                const std::vector<double>& channel_offsets_db = {}) {
  std::vector<float> out;
  std::size_t frame = 0;
  for (const Segment& s : segments) {
    const auto frames = static_cast<std::size_t>(std::llround(s.seconds * kRate));
    for (std::size_t i = 0; i < frames; ++i, ++frame) {
      const double v =
          std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / kRate);
      for (std::size_t c = 0; c < channels; ++c) {
        const double offset = c < channel_offsets_db.size() ? channel_offsets_db[c] : 0.0;
        out.push_back(static_cast<float>(from_dbfs(s.level_dbfs + offset) * v));
      }
    }
  }
  return out;
}

double offset_db() {
  return -20.0 * std::log10(KWeightingFilter(kRate).high_pass().b0);
}

LoudnessMeter measure(const std::vector<float>& samples, std::uint16_t channels) {
  auto meter = LoudnessMeter::create(kRate, channels);
  EXPECT_TRUE(meter);
  meter->feed_samples(samples);
  return std::move(*meter);
}

TEST(EbuToneCases, IntegratedLoudness) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double expected;
  };
  const Case cases[] = {
      {"case 1: -23 dBFS", {{20, -23}}, -23.0},
      {"case 2: -33 dBFS", {{20, -33}}, -33.0},
      {"case 3: relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
      {"case 4: both gates", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
      {"case 5: level steps", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessFigures f = measure(stepped_tone(c.segments), 2).figures();
    ASSERT_TRUE(f.integrated_lufs);
    EXPECT_NEAR(*f.integrated_lufs + offset_db(), c.expected, 0.1);
  }
}

TEST(EbuToneCases, SteadyToneShortTermAndRepresentativeLoudness) {
  for (double level : {-23.0, -33.0}) {
    SCOPED_TRACE(level);
    const LoudnessFigures f = measure(stepped_tone({{20, level}}), 2).figures();
    ASSERT_TRUE(f.short_term_max_lufs && f.representative_lufs);
    EXPECT_NEAR(*f.short_term_max_lufs + offset_db(), level, 0.1);
    EXPECT_NEAR(*f.representative_lufs + offset_db(), level, 0.1);
  }
}

TEST(EbuToneCases, ShortTermOfAlternatingTone) {
  // Case 9: 1.34 s at -20 dBFS then 1.66 s at -30 dBFS, five times over; every
  // 3 s window holds one whole period and reads -23.
  std::vector<Segment> segments;
  for (int i = 0; i < 5; ++i) {
    segments.push_back({1.34, -20});
    segments.push_back({1.66, -30});
  }
  const LoudnessMeter meter = measure(stepped_tone(segments), 2);
  const std::vector<double> values = short_term_loudness(meter.hop_energies());
  ASSERT_EQ(values.size(), 150u - 30u + 1u);
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_NEAR(values[k] + offset_db(), -23.0, 0.1) << "window " << k;
  }
}

TEST(EbuToneCases, FiveChannelToneDiffersByDesign) {
  // The five-channel case weights the two surround channels 1.41; here every
  // channel counts 1.0, so a tone that is louder in the surround channels
  // reads lower than the standard expects, by the weight difference alone.
  const std::vector<double> offsets = {0.0, 0.0, 3.5, -2.0, -2.0};  // L R C Ls Rs
  const LoudnessFigures f = measure(stepped_tone({{20, -28}}, 5, offsets), 5).figures();
  ASSERT_TRUE(f.integrated_lufs);
  // A 1 kHz tone at X dBFS in one channel contributes X - 3.01 LUFS.
  auto power = [](double dbfs) { return std::pow(10.0, (dbfs - 10.0 * std::log10(2.0)) / 10.0); };
  const double fronts = 2 * power(-28.0) + power(-24.5);
  const double surrounds = 2 * power(-30.0);
  const double unit_weights = 10.0 * std::log10(fronts + surrounds);
  const double surround_weights = 10.0 * std::log10(fronts + 1.41 * surrounds);
  EXPECT_NEAR(*f.integrated_lufs + offset_db(), unit_weights, 0.1);
  EXPECT_GT(surround_weights - unit_weights, 0.3);
}

TEST(EbuToneCases, TruePeakOfSinesBetweenSamples) {
  // Cases 15 to 18: -6 dBFS sines at fractions of the sample rate whose phase
  // keeps the samples off the peak; the reading must lie within +0.2/-0.4 dB.
  // A 20 ms fade-in keeps the onset from ringing above the steady peak.
  struct Case {
    double frequency_ratio;
    double phase_degrees;
  };
  const Case cases[] = {{1.0 / 4, 0.0}, {1.0 / 4, 45.0}, {1.0 / 6, 60.0}, {1.0 / 8, 67.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase_degrees);
    std::vector<float> samples;
    for (std::size_t i = 0; i < kRate; ++i) {
      const double fade = std::min(1.0, static_cast<double>(i) / (0.02 * kRate));
      const double v =
          fade * from_dbfs(-6.0) *
          std::sin(2.0 * std::numbers::pi * c.frequency_ratio * static_cast<double>(i) +
                   c.phase_degrees * std::numbers::pi / 180.0);
      samples.push_back(static_cast<float>(v));
      samples.push_back(static_cast<float>(v));
    }
    const double true_peak = measure(samples, 2).figures().true_peak_db;
    EXPECT_GE(true_peak, -6.4);
    EXPECT_LE(true_peak, -5.8);
  }
}

}  // namespace
}  // namespace corvantis::analyzer
