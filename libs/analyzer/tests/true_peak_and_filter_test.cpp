/*
 * Tests for the K-weighting filter and the true-peak detector. The filter tests check its
 * coefficients at 48 kHz and its response to a step and to a 10 kHz tone. The detector tests check
 * the oversampling layout chosen for each sample rate, the peak it finds between samples, and that
 * feeding samples in runs gives bit-identical results to feeding them one at a time. Every case
 * builds fresh objects, so no state carries between cases.
 */
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/k_weighting_filter.hpp"
#include "corvantis/analyzer/true_peak_detector.hpp"

namespace corvantis::analyzer {
namespace {

TEST(KWeightingFilter, CoefficientsAt48kHz) {
  const KWeightingFilter filter(48000);
  const Biquad& s = filter.shelf();
  const Biquad& h = filter.high_pass();
  struct Case {
    const char* name;
    double actual;
    double expected;
  };
  const Case cases[] = {
      {"shelf b0", s.b0, 1.5351507},      {"shelf b1", s.b1, -2.6916962},
      {"shelf b2", s.b2, 1.1983670},      {"shelf a1", s.a1, -1.6906593},
      {"shelf a2", s.a2, 0.7324808},      {"high-pass b0", h.b0, 0.9950299},
      {"high-pass b1", h.b1, -1.9900599}, {"high-pass b2", h.b2, 0.9950299},
      {"high-pass a1", h.a1, -1.9900475}, {"high-pass a2", h.a2, 0.9900723},
  };
  // The 6e-8 tolerance sits just under one unit in the seventh decimal of the expected figures.
  for (const Case& c : cases) EXPECT_NEAR(c.actual, c.expected, 6e-8) << c.name;
  EXPECT_EQ(s.z1, 0.0);
  EXPECT_EQ(s.z2, 0.0);
}

TEST(KWeightingFilter, BlocksDcAndPassesMidBandWithShelfGain) {
  // Step input: the high-pass stage must bring the output back to zero.
  KWeightingFilter filter(44100);
  double y = 0.0;
  // Two seconds of constant input let the high-pass stage settle fully before the last output is
  // checked.
  for (int i = 0; i < 44100 * 2; ++i) y = filter.process(1.0);
  EXPECT_NEAR(y, 0.0, 1e-6);

  // A 10 kHz sine sits on the shelf: about +4 dB.
  KWeightingFilter shelf(48000);
  double peak = 0.0;
  for (int i = 0; i < 48000; ++i) {
    const double x = std::sin(2.0 * std::numbers::pi * 10000.0 * i / 48000.0);
    const double out = shelf.process(x);
    // Only the second half of the second is counted, so the filter's start-up transient cannot
    // raise the peak.
    if (i > 24000) peak = std::max(peak, std::fabs(out));
  }
  EXPECT_NEAR(20.0 * std::log10(peak), 4.0, 0.1);
}

TEST(TruePeakDetector, PhaseLayoutPerSampleRate) {
  struct Case {
    std::uint32_t sample_rate;
    std::uint32_t factor;
    std::size_t history_length;
    std::size_t centre_offset;  // offset of phase 0's single tap
    std::size_t taps_per_other_phase;
  };
  // As these rows show, 48000 Hz and below take factor 4, rates up to 96000 Hz take factor 2, and
  // higher rates take 1. The history is one longer than the other phases' tap count, and phase 0's
  // single tap sits at its middle.
  const Case cases[] = {
      {44100, 4, 13, 6, 12},  {48000, 4, 13, 6, 12},  {8000, 4, 13, 6, 12}, {48001, 2, 25, 12, 24},
      {88200, 2, 25, 12, 24}, {96000, 2, 25, 12, 24}, {96001, 1, 0, 0, 0},  {192000, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_rate);
    const TruePeakDetector d(c.sample_rate);
    EXPECT_EQ(d.factor(), c.factor);
    EXPECT_EQ(d.history_length(), c.history_length);
    if (c.factor == 1) {
      EXPECT_TRUE(d.phases().empty());
      continue;
    }
    ASSERT_EQ(d.phases().size(), c.factor);
    const auto& centre = d.phases()[0];
    ASSERT_EQ(centre.coefficients.size(), 1u);
    EXPECT_EQ(centre.coefficients[0], 1.0);
    EXPECT_EQ(centre.offsets[0], c.centre_offset);
    for (std::size_t p = 1; p < c.factor; ++p) {
      const auto& phase = d.phases()[p];
      ASSERT_EQ(phase.coefficients.size(), c.taps_per_other_phase);
      ASSERT_EQ(phase.offsets.size(), c.taps_per_other_phase);
      for (std::size_t k = 0; k < phase.offsets.size(); ++k) EXPECT_EQ(phase.offsets[k], k);
    }
  }
}

TEST(TruePeakDetector, FindsPeakBetweenSamples) {
  // A quarter-rate sine at 45 degrees: every sample sits 3 dB under the peak.
  struct Case {
    std::uint32_t sample_rate;
    double frequency_ratio;  // of the sample rate
    double phase;
    double tolerance_db;
  };
  const Case cases[] = {
      {48000, 0.25, std::numbers::pi / 4, 0.3},
      {44100, 0.25, std::numbers::pi / 4, 0.3},
      {96000, 0.25, std::numbers::pi / 4, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_rate);
    TruePeakDetector d(c.sample_rate);
    double sample_peak = 0.0;
    for (int i = 0; i < 4800; ++i) {
      // With a ratio of 0.25 and a phase of pi/4, each sample is ±0.5·0.7071 ≈ 0.354 (-9.03 dBFS),
      // while the true peak is 0.5 (-6.02 dBFS).
      const double x = 0.5 * std::sin(2.0 * std::numbers::pi * c.frequency_ratio * i + c.phase);
      sample_peak = std::max(sample_peak, std::fabs(x));
      d.push_sample(x);
    }
    EXPECT_NEAR(20.0 * std::log10(sample_peak), -9.03, 0.01);
    // 96 kHz is only oversampled twice, so it is allowed a looser tolerance.
    EXPECT_NEAR(20.0 * std::log10(d.running_max()), -6.02, c.tolerance_db);
  }
  // Without oversampling the estimate is the sample magnitude.
  TruePeakDetector plain(192000);
  // At 192 kHz the factor is 1, so each call returns |x| and running_max keeps the largest value.
  EXPECT_EQ(plain.push_sample(-0.25), 0.25);
  EXPECT_EQ(plain.push_sample(0.125), 0.125);
  EXPECT_EQ(plain.running_max(), 0.25);
}

TEST(TruePeakDetector, RunsMatchSampleBySampleExactly) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> signal(3000);
  for (double& x : signal) x = dist(rng);

  for (std::uint32_t rate : {44100u, 96000u, 192000u}) {
    TruePeakDetector reference(rate);
    std::vector<double> expected;
    for (double x : signal) expected.push_back(reference.push_sample(x));

    // 3000 is not a multiple of 7 or 13, so those sizes end with a shorter run.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{13}, std::size_t{500}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, runs of " << chunk);
      TruePeakDetector runs(rate);
      std::size_t at = 0;
      while (at < signal.size()) {
        const std::size_t n = std::min(chunk, signal.size() - at);
        const std::span<const double> run(signal.data() + at, n);
        double run_max = 0.0;
        for (std::size_t i = at; i < at + n; ++i) run_max = std::max(run_max, expected[i]);
        // Exact equality is required: a run must return the same maximum as its samples pushed one
        // by one.
        ASSERT_EQ(runs.push_samples(run), run_max) << "at " << at;
        at += n;
      }
      EXPECT_EQ(runs.running_max(), reference.running_max());
      // The ring is left in the same state: the next single step agrees.
      EXPECT_EQ(runs.push_sample(0.3), reference.push_sample(0.3));
      // The extra 0.3 sample moved the reference on, so it is rebuilt to the state after the
      // signal alone for the next chunk size.
      reference = TruePeakDetector(rate);
      for (double x : signal) reference.push_sample(x);
    }
  }
}

}  // namespace
}  // namespace corvantis::analyzer
