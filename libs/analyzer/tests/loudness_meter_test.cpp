/*
 * Tests LoudnessMeter from end to end. Samples go in through feed_samples, whole or in arbitrary
 * chunks, and come out as hop energies, block energies, peaks and an AnalysisResult from
 * finalize_analysis. The free functions short_term_loudness and representative_loudness are fed
 * hand-built inputs, so their window and percentile rules can be traced exactly. Several tests
 * compare two meters fed equivalent input (whole versus chunked, narrow versus wide layouts, clean
 * versus non-finite samples) and require bit-for-bit equality, so a change that reorders
 * floating-point sums on only one path will fail them. Timestamps come from the wall clock and are
 * zeroed before such comparisons.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "signals.hpp"

namespace corvantis::analyzer {
namespace {

using testing_signals::from_dbfs;
using testing_signals::sine;

// Any 64-character string serves here; the tests only check that the fingerprint is passed through
// to the result unchanged.
const std::string kFingerprint(64, 'a');

// Callers must pass a rate and channel count that create accepts, because the result is
// dereferenced right after the check.
LoudnessMeter make_meter(std::uint32_t rate, std::uint16_t channels) {
  auto meter = LoudnessMeter::create(rate, channels);
  EXPECT_TRUE(meter.has_value());
  return std::move(*meter);
}

// Feeds the whole signal to a fresh meter in one call and finalizes with kFingerprint.
audio_core::AnalysisResult measure(const std::vector<float>& samples, std::uint32_t rate,
                                   std::uint16_t channels) {
  LoudnessMeter meter = make_meter(rate, channels);
  meter.feed_samples(samples);
  return meter.finalize_analysis(kFingerprint);
}

std::uint64_t now_seconds() {
  // Truncated to whole seconds, so the analysis timestamp can be bracketed by readings taken just
  // before and after the measurement.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(LoudnessMeter, FullScale997HzMonoSineReads305BelowZero) {
  const std::uint64_t before = now_seconds();
  const auto r = measure(sine(48000, 1, 6.0, 997.0, 1.0), 48000, 1);
  const std::uint64_t after = now_seconds();
  // EXPECT_EQ on the loudness figures means they must come out of finalize_analysis already
  // rounded to two decimals; all four agree for a steady sine.
  EXPECT_EQ(r.integrated_lufs, -3.05);
  EXPECT_EQ(r.short_term_max_lufs, -3.05);
  EXPECT_EQ(r.short_term_percentile_lufs, -3.05);
  EXPECT_EQ(r.representative_dj_lufs, -3.05);
  EXPECT_EQ(r.sample_peak_dbfs, 0.0);
  EXPECT_FALSE(r.is_silent_or_insufficient);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.schema_version, "1.0.0");
  EXPECT_EQ(r.algorithm_id, "itu-r-bs1770-4-dj-v1");
  EXPECT_EQ(r.source_fingerprint, kFingerprint);
  // A measured result carries the prefixed version string, while the silent and empty results
  // below carry the bare one.
  EXPECT_EQ(r.analyzer_version, "corvantis-analyzer 1.4.1");
  EXPECT_GE(r.analyzed_timestamp_utc, before);
  EXPECT_LE(r.analyzed_timestamp_utc, after);
}

// Input too short for one 400 ms block, or whose blocks all fall below the absolute gate, sets
// is_silent_or_insufficient with exactly one warning. Short input reports no integrated or
// representative loudness, while below-gate input reports -70 for both. Neither has short-term
// figures, and both get a zero timestamp.
TEST(LoudnessMeter, SilentAndInsufficientResults) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::optional<double> integrated;
    const char* warning;
  };
  const Case cases[] = {
      // 0.3 s: three hops, no 400 ms block.
      {"short tone", sine(44100, 2, 0.3, 1000.0, 0.5), 44100, 2, std::nullopt,
       "INSUFFICIENT_AUDIO_DATA"},
      {"nothing fed", {}, 48000, 2, std::nullopt, "INSUFFICIENT_AUDIO_DATA"},
      {"ten seconds of silence", std::vector<float>(48000 * 10 * 2, 0.0f), 48000, 2, -70.0,
       "ALL_BLOCKS_BELOW_ABSOLUTE_GATE"},
      // Quieter than the absolute gate, but not silent: the peaks are measured.
      {"tone below the gate", sine(48000, 1, 5.0, 1000.0, from_dbfs(-75.0)), 48000, 1, -70.0,
       "ALL_BLOCKS_BELOW_ABSOLUTE_GATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter meter = make_meter(c.rate, c.channels);
    meter.feed_samples(c.samples);
    const auto r = meter.finalize_analysis(kFingerprint);
    EXPECT_TRUE(r.is_silent_or_insufficient);
    EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(r.integrated_lufs, c.integrated);
    EXPECT_EQ(r.representative_dj_lufs, c.integrated);
    EXPECT_FALSE(r.short_term_max_lufs.has_value());
    EXPECT_FALSE(r.short_term_percentile_lufs.has_value());
    EXPECT_EQ(r.analyzer_version, "1.4.1");
    EXPECT_EQ(r.analyzed_timestamp_utc, 0u);
    EXPECT_EQ(r.source_fingerprint, kFingerprint);
    // Peaks are present and not rounded.
    const double expected_peak_db =
        meter.sample_peak() <= 1e-12 ? -144.0 : 20.0 * std::log10(meter.sample_peak());
    // Peaks on this path stay unrounded: the expected dBFS is recomputed from the raw sample peak,
    // with -144 used for any peak at or below 1e-12.
    EXPECT_EQ(r.sample_peak_dbfs, expected_peak_db);
    ASSERT_TRUE(r.true_peak_dbtp.has_value());
    EXPECT_GE(*r.true_peak_dbtp, expected_peak_db);
    if (meter.sample_peak() == 0.0) {
      EXPECT_EQ(r.true_peak_dbtp, -144.0);
    } else {
      // Differing from its two-decimal rounding is how the test shows the peak was left unrounded.
      EXPECT_NE(*r.sample_peak_dbfs, std::round(*r.sample_peak_dbfs * 100.0) / 100.0);
    }
  }
}

// The hop is the rate over ten, rounded (4410 at 44.1 kHz, 2205 at 22.05 kHz), and a block needs
// four whole hops. All but the last stereo frame leaves three hops and no block. The final frame
// completes the fourth hop and the first block, whose energy must equal exactly the mean of the
// four hop energies summed in order.
TEST(LoudnessMeter, FirstBlockCompletesAfterFourWholeHops) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u}) {
    SCOPED_TRACE(rate);
    LoudnessMeter meter = make_meter(rate, 2);
    const std::uint64_t hop = meter.hop_size();
    EXPECT_EQ(hop, static_cast<std::uint64_t>(std::llround(rate / 10.0)));
    const std::vector<float> frames = sine(rate, 2, static_cast<double>(4 * hop) / rate, 500, 0.5);
    // All but the last frame of the fourth hop: three hops, no block.
    meter.feed_samples(std::span<const float>(frames).first(frames.size() - 2));
    EXPECT_EQ(meter.hop_energies().size(), 3u);
    EXPECT_TRUE(meter.block_energies().empty());
    // last(2) is the single remaining stereo frame.
    meter.feed_samples(std::span<const float>(frames).last(2));
    ASSERT_EQ(meter.hop_energies().size(), 4u);
    ASSERT_EQ(meter.block_energies().size(), 1u);
    const auto& h = meter.hop_energies();
    EXPECT_EQ(meter.block_energies()[0], (h[0] + h[1] + h[2] + h[3]) * 0.25);
  }
}

// A track with no short-term value above the floor takes its integrated loudness as its
// representative one, and carries the percentile of all its short-term values beside it: the
// loudness its short-term values have once a gain lifts them above the floor. A louder track
// has no such figure.
TEST(LoudnessMeter, ShortAndQuietTracksFallBackToIntegratedLoudness) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double integrated;
    bool has_short_term_max;
    bool fell_back;
    std::optional<double> unfloored;
  };
  // 10 s at `level` - 5 dBFS, then 20 s at `level`: the integrated loudness lies between the
  // two, the percentile of all short-term values at the louder part.
  auto two_levels = [](double level) {
    std::vector<float> samples = sine(48000, 2, 10.0, 1000.0, from_dbfs(level - 5.0));
    testing_signals::append(samples, sine(48000, 2, 20.0, 1000.0, from_dbfs(level)));
    return samples;
  };
  // Two seconds is under the 30 hops of one 3 s window, so there is no short-term value. At -45 or
  // -40 dBFS every short-term value is at or below the -36 floor, so the percentile falls back to
  // integrated loudness, while the unfloored figure still reports the louder part. At -20 the real
  // percentile is used and no unfloored figure exists.
  const Case cases[] = {
      // name, samples, integrated, short-term maximum, fell back, unfloored percentile
      {"two seconds: no short-term value", sine(48000, 2, 2.0, 1000.0, from_dbfs(-20.0)), -20.0,
       false, true, std::nullopt},
      {"every short-term value at or below -36", sine(48000, 2, 8.0, 1000.0, from_dbfs(-45.0)),
       -45.0, true, true, -45.0},
      {"two quiet levels", two_levels(-40.0), -41.1, true, true, -40.0},
      {"two levels above the floor", two_levels(-20.0), -21.1, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = measure(c.samples, 48000, 2);
    ASSERT_TRUE(r.integrated_lufs.has_value());
    EXPECT_NEAR(*r.integrated_lufs, c.integrated, 0.1);
    EXPECT_EQ(r.short_term_max_lufs.has_value(), c.has_short_term_max);
    // These are optionals compared whole, so a fallback needs both to hold the same value.
    EXPECT_EQ(r.short_term_percentile_lufs == r.integrated_lufs, c.fell_back);
    // The representative figure is always the short-term percentile field, however that field was
    // reached.
    EXPECT_EQ(r.representative_dj_lufs, r.short_term_percentile_lufs);
    EXPECT_EQ(r.short_term_percentile_unfloored_lufs.has_value(), c.unfloored.has_value());
    if (c.unfloored) {
      EXPECT_NEAR(*r.short_term_percentile_unfloored_lufs, *c.unfloored, 0.1);
    }
    EXPECT_FALSE(r.is_silent_or_insufficient);
  }
}

// ramp(n) gives n values from -30 + n down to -29 in descending order, so the function must sort
// them itself. Counting from the lowest, n = 10 picks index 9 (-20) and n = 20 picks index 18
// (-11). For n = 5 the index is 5, capped at 4 (-25). Values at or below -36 are dropped; if none
// remain, the passed fallback of -12.5 comes back.
TEST(LoudnessMeter, RepresentativeLoudnessPicksNinetiethPercentileAboveFloor) {
  auto ramp = [](int n) {
    std::vector<double> v;
    for (int i = n; i >= 1; --i) v.push_back(-30.0 + i);  // unsorted: -30 + n ... -29
    return v;
  };
  struct Case {
    const char* name;
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {"n = 1", ramp(1), -29.0},
      {"n = 5: index 5 capped at 4", ramp(5), -25.0},
      {"n = 10: index 9", ramp(10), -20.0},
      {"n = 20: index 18", ramp(20), -11.0},
      {"values at or below -36 do not count", {-50.0, -36.0, -20.0, -36.5}, -20.0},
      {"none above the floor", {-36.0, -40.0}, -12.5},
      {"no values", {}, -12.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(representative_loudness(c.values, -12.5), c.expected) << c.name;
  }
}

// 35 hops give 35 - 30 + 1 = 6 windows of 30 hops, each one hop apart. Window 0 holds the 31-fold
// hop and 29 quiet ones, a mean of 60/30 = 2 quiet. Windows 1 to 4 are all quiet. Window 5 holds
// 29 quiet hops and a zero, a mean of 29/30 quiet. Each value is exactly 10*log10(mean) - 0.691.
TEST(LoudnessMeter, ShortTermValuesSlideByOneHop) {
  // Powers of two keep every window mean exact.
  const double quiet = 1.0 / 1024;
  std::vector<double> hops(35, quiet);
  hops[0] = 31 * quiet;  // only in the first window
  hops[34] = 0.0;        // only in the last window
  const auto values = short_term_loudness(hops);
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0], 10.0 * std::log10(2 * quiet) - 0.691);
  for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(values[k], 10.0 * std::log10(quiet) - 0.691) << k;
  EXPECT_EQ(values[5], 10.0 * std::log10(29 * quiet / 30) - 0.691);
  // 29 hops cannot fill one window.
  EXPECT_TRUE(short_term_loudness(std::vector<double>(29, 1.0)).empty());
  // Windows at or below the energy floor yield no value.
  EXPECT_TRUE(short_term_loudness(std::vector<double>(40, 1e-12)).empty());
}

// At 48 kHz a quarter-rate sine at 45 degrees keeps every sample below its crest, so oversampling
// finds a higher peak and raises the inter-sample warning; a slow sine at 44.1 kHz does not. At
// 192 kHz no oversampling happens, so true peak equals sample peak exactly. In every case true
// peak is not below sample peak.
TEST(LoudnessMeter, TruePeakWarningAndOversamplingByRate) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    double frequency_ratio;
    double phase;
    bool warned;
    bool true_peak_equals_sample_peak;
  };
  const double quarter_turn = std::numbers::pi / 4;
  const Case cases[] = {
      {"quarter-rate sine at 45 degrees", 48000, 0.25, quarter_turn, true, false},
      {"slow sine", 44100, 0.01, 0.3, false, false},
      {"no oversampling above 96 kHz", 192000, 0.25, quarter_turn, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r =
        measure(sine(c.rate, 2, 2.0, c.frequency_ratio * c.rate, 0.5, c.phase), c.rate, 2);
    EXPECT_EQ(!r.warnings.empty(), c.warned);
    if (c.warned) {
      EXPECT_EQ(r.warnings, std::vector<std::string>{"INTER_SAMPLE_PEAKS_DETECTED"});
    }
    if (c.true_peak_equals_sample_peak) {
      EXPECT_EQ(r.true_peak_dbtp, r.sample_peak_dbfs);
    }
    EXPECT_GE(*r.true_peak_dbtp, *r.sample_peak_dbfs);
  }
}

// The chunks are one stereo frame, sizes that straddle the 8820-sample hop, exactly one hop, and
// several hops; the last chunk is clipped to what remains. Equality is exact, so hop boundaries,
// filter state and peak tracking must carry across calls regardless of where the input is split.
TEST(LoudnessMeter, ChunkingDoesNotChangeAnyFigure) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples = sine(44100, 2, 5.0, 440.0, 0.4);
  for (float& s : samples) s += noise(rng);

  LoudnessMeter whole = make_meter(44100, 2);
  whole.feed_samples(samples);

  for (std::size_t chunk :
       {std::size_t{2}, std::size_t{1026}, std::size_t{8820}, std::size_t{33334}}) {
    SCOPED_TRACE(chunk);
    LoudnessMeter pieces = make_meter(44100, 2);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      pieces.feed_samples(
          std::span<const float>(samples).subspan(at, std::min(chunk, samples.size() - at)));
    }
    EXPECT_EQ(pieces.hop_energies(), whole.hop_energies());
    EXPECT_EQ(pieces.block_energies(), whole.block_energies());
    EXPECT_EQ(pieces.sample_peak(), whole.sample_peak());
    auto a = pieces.finalize_analysis(kFingerprint);
    auto b = whole.finalize_analysis(kFingerprint);
    // Zeroing both timestamps leaves only measured values in the comparison.
    a.analyzed_timestamp_utc = b.analyzed_timestamp_utc = 0;
    EXPECT_EQ(a, b);
  }
}

// Three channels are compared against mono as well as stereo, and six against stereo, so both the
// fused and general paths meet each other.
TEST(LoudnessMeter, SilentExtraChannelsChangeNothing) {
  // Mono and stereo take a fused path, other layouts a general one; a silent
  // extra channel adds exact zeros, so all layouts must agree bit for bit.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  // The extra 77 frames leave a partial hop after the 30 whole ones, so leftover handling is
  // compared too.
  const std::size_t frames = 44100 * 3 + 77;
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = noise(rng);
    right[i] = noise(rng);
  }
  auto interleave = [&](std::size_t channels, bool with_right) {
    std::vector<float> out(frames * channels, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
      out[i * channels] = left[i];
      if (with_right) out[i * channels + 1] = right[i];
    }
    return out;
  };
  struct Case {
    std::uint16_t channels;
    bool with_right;
    std::uint16_t reference_channels;
  };
  const Case cases[] = {{2, false, 1}, {3, false, 1}, {3, true, 2}, {6, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " vs " << c.reference_channels);
    LoudnessMeter wide = make_meter(44100, c.channels);
    wide.feed_samples(interleave(c.channels, c.with_right));
    LoudnessMeter narrow = make_meter(44100, c.reference_channels);
    narrow.feed_samples(interleave(c.reference_channels, c.with_right));
    EXPECT_EQ(wide.hop_energies(), narrow.hop_energies());
    EXPECT_EQ(wide.block_energies(), narrow.block_energies());
    EXPECT_EQ(wide.figures().true_peak_db, narrow.figures().true_peak_db);
    EXPECT_EQ(wide.sample_peak(), narrow.sample_peak());
  }
}

// The expected true peak comes from one TruePeakDetector per channel, fed sample by sample; the
// meter, fed random chunks, must match the larger of the two running maxima exactly.
TEST(LoudnessMeter, TruePeakEqualsSampleBySampleDetection) {
  // Short bursts that step up slowly, so that many later bursts sit just
  // under or just over the peak reached so far, some with their inter-sample
  // peak above it while every sample stays below; fed in uneven chunks.
  for (std::uint32_t rate : {44100u, 96000u}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, seed " << seed);
      std::mt19937 rng(seed);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      const std::size_t frames = 40000;
      std::vector<float> samples(frames * 2);
      double level = 0.2;
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < frames;) {
          const auto length = static_cast<std::size_t>(4 + unit(rng) * 40);
          // 0.2 to 0.49 of the rate lies close to Nyquist, where inter-sample peaks rise above the
          // samples.
          const double frequency = 0.2 + 0.29 * unit(rng);  // of the sample rate
          const double phase = unit(rng) * 2.0 * std::numbers::pi;
          // The level scales by 0.997 to 1.007 per burst and drifts upward on average, so bursts
          // keep landing near the peak reached so far.
          level *= 1.0 + 0.01 * (unit(rng) - 0.3);
          for (std::size_t k = 0; k < length && i < frames; ++k, ++i) {
            samples[i * 2 + c] = static_cast<float>(
                level *
                std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(k) + phase));
          }
          const auto gap = static_cast<std::size_t>(unit(rng) * 90);
          i += gap;  // silence between bursts
        }
      }
      double expected = 0.0;
      for (std::size_t c = 0; c < 2; ++c) {
        TruePeakDetector reference(rate);
        for (std::size_t i = 0; i < frames; ++i) reference.push_sample(samples[i * 2 + c]);
        expected = std::max(expected, reference.running_max());
      }
      LoudnessMeter meter = make_meter(rate, 2);
      for (std::size_t at = 0; at < samples.size();) {
        // Chunks are 2 to 1400 samples and always even, so each holds whole stereo frames.
        const std::size_t n = std::min<std::size_t>(2 * (1 + rng() % 700), samples.size() - at);
        meter.feed_samples(std::span<const float>(samples).subspan(at, n));
        at += n;
      }
      // The comparison is exact, so the meter's dB conversion must match 20*log10 of the linear
      // maximum.
      EXPECT_EQ(meter.figures().true_peak_db, 20.0 * std::log10(expected));
    }
  }
}

TEST(LoudnessMeter, IgnoresSamplesAfterTheLastWholeFrame) {
  LoudnessMeter meter = make_meter(48000, 2);
  const std::vector<float> chunk = {0.1f, -0.2f, 0.3f, 0.1f, 0.2f, 0.25f, 0.9f};
  meter.feed_samples(chunk);
  EXPECT_EQ(meter.sample_peak(), static_cast<double>(0.3f));
  meter.feed_samples(std::vector<float>{0.95f});  // shorter than one frame
  EXPECT_EQ(meter.sample_peak(), static_cast<double>(0.3f));

  // The three frames count like three frames fed alone.
  LoudnessMeter reference = make_meter(48000, 2);
  reference.feed_samples(std::span<const float>(chunk).first(6));
  const std::vector<float> rest = sine(48000, 2, 1.0, 300.0, 0.5);
  meter.feed_samples(rest);
  reference.feed_samples(rest);
  EXPECT_EQ(meter.hop_energies(), reference.hop_energies());
}

// NaN and both infinities are counted and then measured as zeros. A meter fed them and one fed
// zeros in their place give equal results, with finite figures.
TEST(LoudnessMeter, NonFiniteSamplesAreCountedAndMeasuredAsSilence) {
  std::vector<float> clean = sine(48000, 2, 3.0, 1000.0, 0.5);
  std::vector<float> dirty = clean;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i < 3; ++i) {
    dirty[1000 + 7 * i] = bad[i];
    clean[1000 + 7 * i] = 0.0f;
  }
  LoudnessMeter a = make_meter(48000, 2);
  a.feed_samples(dirty);
  LoudnessMeter b = make_meter(48000, 2);
  b.feed_samples(clean);
  EXPECT_EQ(a.non_finite_sample_count(), 3u);
  EXPECT_EQ(b.non_finite_sample_count(), 0u);
  auto ra = a.finalize_analysis(kFingerprint);
  auto rb = b.finalize_analysis(kFingerprint);
  ra.analyzed_timestamp_utc = rb.analyzed_timestamp_utc = 0;
  EXPECT_EQ(ra, rb);
  EXPECT_TRUE(std::isfinite(*ra.integrated_lufs));
  EXPECT_TRUE(std::isfinite(*ra.true_peak_dbtp));
}

// Zero channels and any rate below 3364 Hz are refused with an Analysis-kind error whose text
// names the problem; 3364 Hz itself is accepted.
TEST(LoudnessMeter, RefusesStreamsItCannotMeasure) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    const char* text;
  };
  const Case cases[] = {
      {48000, 0, "Audio analysis failed: the audio stream has no channels"},
      {0, 2,
       "Audio analysis failed: sample rate 0 Hz is too low to measure (at least 3364 Hz is "
       "needed)"},
      {3363, 1,
       "Audio analysis failed: sample rate 3363 Hz is too low to measure (at least 3364 Hz is "
       "needed)"},
  };
  for (const Case& c : cases) {
    const auto meter = LoudnessMeter::create(c.rate, c.channels);
    ASSERT_FALSE(meter.has_value());
    EXPECT_EQ(meter.error().kind(), AnalyzerError::Kind::Analysis);
    EXPECT_THAT(meter, test_support::FailsWithText(c.text));
  }
  // The lowest rate accepted still yields finite figures.
  const auto r = measure(sine(3364, 1, 5.0, 200.0, 0.5), 3364, 1);
  ASSERT_TRUE(r.integrated_lufs.has_value());
  EXPECT_TRUE(std::isfinite(*r.integrated_lufs));
}

// An empty result sets only the schema, algorithm and bare version; every other field keeps its
// default.
TEST(LoudnessMeter, EmptyAnalysisResultDefaults) {
  const auto r = empty_analysis_result();
  audio_core::AnalysisResult expected;
  expected.schema_version = "1.0.0";
  expected.algorithm_id = "itu-r-bs1770-4-dj-v1";
  expected.analyzer_version = "1.4.1";
  EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace corvantis::analyzer
