/*
 * Tests for the true-peak limiter. Each of its entry points must match reference_limiter bit for
 * bit, both in the samples and in the statistics it writes back into the TruePeakLimiter it is
 * given: returning a new buffer, writing into a caller's buffer, working in place, and the
 * two-step limit_frames then trim_limited_output. Further tests pin down specific behaviour: audio
 * under the ceiling is untouched, the gain curve around one spike, short buffers, the
 * single-factor safety trim, cancellation, refused settings, and how limiter_settings derives its
 * fields from a ceiling and a rate.
 */
#include "corvantis/processor/limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "corvantis/analyzer/true_peak_detector.hpp"
#include "corvantis/test_support/matchers.hpp"
#include "limiter_reference.hpp"

namespace corvantis::processor {
namespace {

using testing::reference_limiter;

// Sets the five working fields directly and leaves the rest as a default-constructed
// TruePeakLimiter. This bypasses limiter_settings, so cases can choose any look-ahead and release,
// including values limiter_settings would never produce and values the limiter must refuse.
TruePeakLimiter settings_for(std::uint16_t channels, std::uint32_t sample_rate, double ceiling,
                             std::uint64_t lookahead, double release) {
  TruePeakLimiter s;
  s.channels = channels;
  s.sample_rate = sample_rate;
  s.ceiling_linear = ceiling;
  s.lookahead_frames = lookahead;
  s.release_coefficient = release;
  return s;
}

// Seeded uniform noise in [-amplitude, amplitude]. The same seed always yields the same samples,
// so a failing case can be reproduced.
std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(samples);
  for (float& x : v) x = dist(rng);
  return v;
}

// Largest true-peak estimate of an interleaved buffer, measured with fresh detectors.
double true_peak(const std::vector<float>& samples, std::size_t channels,
                 std::uint32_t sample_rate) {
  // Integer division drops a trailing partial frame, just as the limiter only counts whole frames.
  // An empty or silent buffer gives a peak of 0.
  const std::size_t frames = samples.size() / channels;
  double peak = 0.0;
  for (double p : testing::reference_frame_peaks(samples, channels, frames, sample_rate)) {
    peak = std::max(peak, p);
  }
  return peak;
}

// Compares bit patterns instead of using float ==. This makes NaN outputs in the non-finite case
// compare equal, and it tells -0.0 apart from 0.0. Buffers of different lengths never match.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

// make builds the input when the case runs. expect_trim additionally requires the reference run to
// report that it applied the final trim.
struct EquivalenceCase {
  std::string name;
  TruePeakLimiter settings;
  std::function<std::vector<float>()> make;
  bool expect_trim = false;
};

// The limiter must give the very samples and statistics of the plain form, on
// ordinary material and on the cases where a sliding window goes wrong.
TEST(TruePeakLimiterTest, MatchesPlainFormSampleForSample) {
  const double r44 = limiter_release_coefficient(44100);
  // Each case stresses one part of the limiter: channel counts and rates, ties and monotonic runs
  // of peaks in the look-ahead window, peaks at the buffer ends, buffers shorter than, equal to or
  // one frame past the look-ahead, partial frames, extreme look-aheads, and lengths around the
  // 4096-frame step.
  const std::vector<EquivalenceCase> cases = {
      {"stereo noise, heavy limiting", settings_for(2, 44100, 0.5, 221, r44),
       [] { return noise(2 * 30000, 1.0f, 1); }},
      {"mono noise, 2x oversampling", settings_for(1, 88200, 0.4, 441, 0.9998),
       [] { return noise(20000, 0.9f, 2); }},
      {"three channels, no oversampling", settings_for(3, 192000, 0.3, 960, 0.9999),
       [] { return noise(3 * 9000, 0.6f, 3); }},
      {"long run of identical peaks (ties in the window)", settings_for(2, 48000, 0.5, 240, 0.999),
       [] {
         std::vector<float> v(2 * 5000, 0.1f);
         // Frames 1000 to 2999 alternate +0.9 and -0.9, with both channels of a frame equal (i /
         // 2). Every frame in that run therefore has the same peak, so the window holds long runs
         // of equal values.
         for (std::size_t i = 2 * 1000; i < 2 * 3000; ++i) v[i] = (i / 2) % 2 ? 0.9f : -0.9f;
         return v;
       }},
      {"rising then falling peaks (deque grows and drains)", settings_for(1, 44100, 0.2, 64, 0.99),
       [] {
         std::vector<float> v(4000);
         for (std::size_t i = 0; i < v.size(); ++i) {
           const double t = static_cast<double>(i) / static_cast<double>(v.size());
           // A triangle envelope with the sign flipping on every sample. The peaks rise from 0 to
           // 1 at sample 2000 (t = 0.5), then fall back toward 0.
           v[i] = static_cast<float>((i % 2 ? 1.0 : -1.0) * (1.0 - std::fabs(2.0 * t - 1.0)));
         }
         return v;
       }},
      {"peaks in the first and last frames", settings_for(2, 48000, 0.25, 240, 0.9995),
       [] {
         std::vector<float> v = noise(2 * 1500, 0.05f, 4);
         // Samples 0 and 3 are the left of frame 0 and the right of frame 1. size - 1 and size - 4
         // are the right of the last frame and the left of the one before it.
         v[0] = 0.9f;
         v[3] = -0.7f;
         v[v.size() - 1] = 0.95f;
         v[v.size() - 4] = -0.8f;
         return v;
       }},
      {"fewer frames than the look-ahead", settings_for(2, 44100, 0.3, 221, r44),
       [] { return noise(2 * 150, 0.8f, 5); }},
      {"one frame", settings_for(2, 44100, 0.3, 221, r44), [] { return noise(2, 0.8f, 6); }},
      {"frames equal to the look-ahead", settings_for(1, 44100, 0.3, 221, r44),
       [] { return noise(221, 0.8f, 7); }},
      {"one frame more than the look-ahead", settings_for(1, 44100, 0.3, 221, r44),
       [] { return noise(222, 0.8f, 8); }},
      {"trailing partial frame", settings_for(3, 48000, 0.3, 16, 0.99),
       [] { return noise(3 * 700 + 2, 0.7f, 9); }},
      {"look-ahead of zero frames", settings_for(1, 48000, 0.3, 0, 0.99),
       [] { return noise(3000, 0.7f, 10); }},
      {"look-ahead of one frame", settings_for(1, 48000, 0.3, 1, 0.99),
       [] { return noise(3000, 0.7f, 11); }},
      {"look-ahead longer than any track",
       settings_for(2, 48000, 0.3, std::numeric_limits<std::uint64_t>::max(), 0.99),
       [] { return noise(2 * 2000, 0.7f, 12); }},
      {"look-ahead of 15 frames", settings_for(2, 48000, 0.35, 15, 0.99),
       [] { return noise(2 * 1601, 0.7f, 16); }},
      {"look-ahead of 16 frames", settings_for(2, 48000, 0.35, 16, 0.99),
       [] { return noise(2 * 1601, 0.7f, 17); }},
      {"look-ahead of 17 frames", settings_for(2, 48000, 0.35, 17, 0.99),
       [] { return noise(2 * 1601, 0.7f, 18); }},
      {"one loud channel beside a silent one", settings_for(2, 44100, 0.3, 221, r44),
       [] {
         std::vector<float> v = noise(2 * 3000, 0.6f, 19);
         // Zeroes every even-index sample, which silences the left channel of each frame.
         for (std::size_t i = 0; i < v.size(); i += 2) v[i] = 0.0f;
         return v;
       }},
      {"sparse spikes over a quiet bed", settings_for(1, 44100, 0.5, 221, r44),
       [] {
         std::vector<float> v = noise(20000, 0.05f, 20);
         // Spikes every 997 samples from sample 37. Because 997 is odd, the sign alternates: 37
         // gets 0.9, 1034 gets -1.0, and so on.
         for (std::size_t i = 37; i < v.size(); i += 997) v[i] = i % 2 ? 0.9f : -1.0f;
         return v;
       }},
      {"spikes on both sides of 16-frame boundaries", settings_for(1, 48000, 0.4, 40, 0.99),
       [] {
         std::vector<float> v = noise(3000, 0.1f, 21);
         // b takes the values 160, 480, 800, and so on, each a multiple of 16. The spikes at b -
         // 1, b and b + 15 straddle a 16-frame boundary and hit the last frame of the block. The
         // largest b, 2720, puts b + 15 at 2735, inside the 3000 samples.
         for (std::size_t b = 160; b < v.size(); b += 320) {
           v[b - 1] = 0.8f;
           v[b] = -0.9f;
           v[b + 15] = 0.7f;
         }
         return v;
       }},
      {"non-finite samples", settings_for(2, 44100, 0.5, 221, r44),
       [] {
         std::vector<float> v = noise(2 * 3000, 0.7f, 22);
         // NaN in frame 500 left, +inf in frame 1500 right, -inf in frame 2500 left.
         v[2 * 500] = std::numeric_limits<float>::quiet_NaN();
         v[2 * 1500 + 1] = std::numeric_limits<float>::infinity();
         v[2 * 2500] = -std::numeric_limits<float>::infinity();
         return v;
       }},
      {"spanning several cancel-check strides", settings_for(2, 44100, 0.6, 221, r44),
       [] { return noise(2 * 13000, 0.8f, 13); }},
      {"fast release leaves inter-sample peaks for the trim", settings_for(1, 44100, 0.5, 8, 0.3),
       [] { return noise(6000, 1.0f, 14); }, true},
      {"under the ceiling", settings_for(2, 44100, 0.99, 221, r44),
       [] { return noise(2 * 3000, 0.25f, 15); }},
      {"silence", settings_for(2, 44100, 0.5, 221, r44),
       [] { return std::vector<float>(2 * 5000, 0.0f); }},
      {"full-scale square", settings_for(2, 44100, 0.87, 221, r44),
       [] {
         std::vector<float> v(2 * 9000);
         // (i / 2) / 50 flips the sign every 50 frames, identically in both channels, at exactly
         // ±1.
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i / 2) / 50 % 2 ? 1.0f : -1.0f;
         return v;
       }},
      // The limiter works 4096 frames at a time: lengths and spikes at the edges of its steps,
      // and a look-ahead reaching over more than one step.
      {"one frame short of a step", settings_for(2, 44100, 0.4, 221, r44),
       [] { return noise(2 * 4095, 0.8f, 23); }},
      {"exactly one step", settings_for(2, 44100, 0.4, 221, r44),
       [] { return noise(2 * 4096, 0.8f, 24); }},
      {"one frame past a step", settings_for(2, 44100, 0.4, 221, r44),
       [] { return noise(2 * 4097, 0.8f, 25); }},
      {"spikes at the edges of steps", settings_for(1, 48000, 0.4, 240, 0.999),
       [] {
         // 16484 mono samples. Edges 4096, 8192 and 12288 pass the loop test. 16384 + 240 exceeds
         // the size, so that edge gets no spikes. Each edge gets spikes one look-ahead before it,
         // just either side of it, and 239 frames after it.
         std::vector<float> v = noise(4 * 4096 + 100, 0.1f, 26);
         for (std::size_t edge = 4096; edge + 240 <= v.size(); edge += 4096) {
           v[edge - 240] = 0.9f;
           v[edge - 1] = -0.95f;
           v[edge] = 0.85f;
           v[edge + 239] = -0.9f;
         }
         return v;
       }},
      {"look-ahead over more than two steps", settings_for(2, 44100, 0.4, 9000, 0.9999),
       [] {
         std::vector<float> v = noise(2 * 30000, 0.1f, 27);
         // Left-channel spikes at frames 12345, 20264 and 28183, 7919 frames apart. A 9000-frame
         // look-ahead spans more than two 4096-frame steps.
         for (std::size_t i = 2 * 12345; i < v.size(); i += 2 * 7919) v[i] = 0.95f;
         return v;
       }},
  };

  // Every entry point gets its own copy of the settings, because each call writes its statistics
  // into the struct it is passed. EXPECT_EQ on the structs then compares those statistics with the
  // reference's.
  for (const EquivalenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> input = c.make();
    // The reference fills expected_settings with its statistics, and every later form must leave
    // its own copy equal to that.
    TruePeakLimiter expected_settings = c.settings;
    const testing::ReferenceRun expected = reference_limiter(expected_settings, input);
    TruePeakLimiter settings = c.settings;
    // The form that returns a new buffer. Its samples and statistics must match the reference bit
    // for bit.
    auto output = apply_true_peak_limiter(settings, input);
    ASSERT_THAT(output, test_support::IsOk());
    EXPECT_TRUE(same_bits(*output, expected.output));
    EXPECT_EQ(settings, expected_settings);
    if (c.expect_trim) {
      EXPECT_TRUE(expected.trimmed);
    }

    // Into a buffer that held other samples before: the same samples and statistics.
    std::vector<float> reused = noise(input.size() + 77, 0.3f, 99);
    // The destination starts 77 samples longer than the output and holds unrelated noise.
    // same_bits checks the length too, so the call must both resize the buffer and overwrite every
    // sample.
    TruePeakLimiter reused_settings = c.settings;
    ASSERT_THAT(apply_true_peak_limiter(reused_settings, input, reused), test_support::IsOk());
    EXPECT_TRUE(same_bits(reused, expected.output));
    EXPECT_EQ(reused_settings, expected_settings);

    // In place: the same samples in the whole frames, a trailing partial frame untouched.
    std::vector<float> in_place = input;
    TruePeakLimiter in_place_settings = c.settings;
    ASSERT_THAT(apply_true_peak_limiter_in_place(in_place_settings, in_place),
                test_support::IsOk());
    // expected.output covers the whole frames only. Whatever follows it in the in-place buffer is
    // the partial frame, which must still equal the input's last samples.
    const std::vector<float> in_place_tail(
        in_place.begin() + static_cast<std::ptrdiff_t>(expected.output.size()), in_place.end());
    in_place.resize(expected.output.size());
    EXPECT_TRUE(same_bits(in_place, expected.output));
    EXPECT_TRUE(same_bits(
        in_place_tail,
        std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(expected.output.size()),
                           input.end())));
    EXPECT_EQ(in_place_settings, expected_settings);

    // In two steps, the frames passed on as they are made and trimmed afterwards: the same.
    TruePeakLimiter stepped_settings = c.settings;
    std::vector<float> passed;
    // limit_frames hands each finished block to the callback and returns the trim factor. It does
    // not apply the factor. trim_limited_output then scales the collected samples, and the result
    // must equal the one-call output.
    const auto trim =
        limit_frames(stepped_settings, input, [&passed](std::span<const float> block) {
          passed.insert(passed.end(), block.begin(), block.end());
        });
    ASSERT_THAT(trim, test_support::IsOk());
    // A trim whose factor rounds to exactly 1 changes nothing and is not made.
    EXPECT_TRUE(*trim == 1.0f || expected.trimmed);
    ASSERT_THAT(trim_limited_output(stepped_settings, passed, *trim), test_support::IsOk());
    EXPECT_TRUE(same_bits(passed, expected.output));
    EXPECT_EQ(stepped_settings, expected_settings);
  }
}

// Many small runs with drawn settings and material: bursts, spikes and silence at
// drawn places, windows of every size against short and long buffers.
TEST(TruePeakLimiterTest, MatchesPlainFormOnDrawnSettings) {
  // A fixed seed, so all 300 drawn runs are the same on every build.
  std::mt19937 rng(20261214);
  const std::uint32_t rates[] = {22050, 44100, 48000, 88200, 96000, 192000};
  for (int run = 0; run < 300; ++run) {
    std::uniform_int_distribution<int> channel_count(1, 3);
    std::uniform_int_distribution<std::size_t> rate_index(0, std::size(rates) - 1);
    // Look-aheads up to 300 frames against buffers of 0 to 1500 frames, so the window is often
    // longer than the whole track.
    std::uniform_int_distribution<std::uint64_t> lookahead(0, 300);
    std::uniform_int_distribution<std::size_t> frame_count(0, 1500);
    std::uniform_real_distribution<double> ceiling(0.05, 1.0);
    std::uniform_real_distribution<double> release(0.2, 0.99999);
    std::uniform_real_distribution<float> level(0.0f, 1.5f);

    const auto channels = static_cast<std::uint16_t>(channel_count(rng));
    TruePeakLimiter initial =
        settings_for(channels, rates[rate_index(rng)], ceiling(rng), lookahead(rng), release(rng));
    const std::size_t frames = frame_count(rng);
    // rng() % channels adds 0 to channels - 1 stray samples, forming a trailing partial frame.
    // With one channel it always adds 0.
    std::vector<float> input =
        noise(frames * channels + rng() % channels, level(rng), static_cast<unsigned>(rng()));
    // A few bursts of louder material and stretches of silence.
    for (int burst = 0; burst < 4 && !input.empty(); ++burst) {
      const std::size_t start = rng() % input.size();
      // Clipped so that start + length never passes the end of the input.
      const std::size_t length = std::min<std::size_t>(rng() % 200, input.size() - start);
      // Even bursts scale by up to 3.0 (level up to 1.5, doubled). Odd bursts scale by 0, which
      // makes silence.
      const float gain = burst % 2 == 0 ? level(rng) * 2.0f : 0.0f;
      for (std::size_t k = start; k < start + length; ++k) input[k] *= gain;
    }
    SCOPED_TRACE("run " + std::to_string(run));

    TruePeakLimiter expected_settings = initial;
    const testing::ReferenceRun expected = reference_limiter(expected_settings, input);
    TruePeakLimiter settings = initial;
    auto output = apply_true_peak_limiter(settings, input);
    // ASSERT stops at the first run that differs, instead of reporting 300 failures.
    ASSERT_TRUE(output.has_value());
    ASSERT_TRUE(same_bits(*output, expected.output));
    ASSERT_EQ(settings, expected_settings);
    TruePeakLimiter in_place_settings = initial;
    ASSERT_TRUE(apply_true_peak_limiter_in_place(in_place_settings, input).has_value());
    // Drops the partial frame the in-place form leaves untouched before comparing with the
    // reference.
    input.resize(expected.output.size());
    ASSERT_TRUE(same_bits(input, expected.output));
    ASSERT_EQ(in_place_settings, expected_settings);
  }
}

TEST(TruePeakLimiterTest, BufferUnderTheCeilingIsReturnedUnchanged) {
  const std::vector<float> input = noise(2 * 4000, 0.3f, 21);
  // A -1 dBTP ceiling gives a linear ceiling of 10^(-1.15/20), about 0.876 (see the last test).
  // Noise of amplitude 0.3 stays well under it.
  TruePeakLimiter settings = limiter_settings(-1.0, 2, 44100);
  auto output = apply_true_peak_limiter(settings, input);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(same_bits(*output, input));
  // Nothing limited and no reduction, yet all 4000 frames are counted as processed.
  EXPECT_EQ(settings.limited_frames, 0u);
  EXPECT_EQ(settings.max_gain_reduction_db, 0.0);
  EXPECT_EQ(settings.frames_processed, 4000u);
}

// A sample at twice the ceiling in silence at 48 kHz. A quiet constant second channel
// makes the gain of every frame visible in the output.
TEST(TruePeakLimiterTest, SingleSpikeGainShapeAndStatistics) {
  constexpr std::size_t kFrames = 23000;
  constexpr std::size_t kSpike = 1000;
  constexpr float kQuiet = 1.0f / 64.0f;
  std::vector<float> input(2 * kFrames);
  // Constant 1/64 on the right channel. Being a power of two, dividing an output sample by it
  // recovers the applied gain exactly.
  for (std::size_t i = 0; i < kFrames; ++i) input[2 * i + 1] = kQuiet;
  input[2 * kSpike] = 1.0f;

  // limiter_settings takes 0.15 dB off the given ceiling, so this request lands on 20·log10(0.5).
  // The next lines then pin the ceiling to exactly 0.5.
  TruePeakLimiter settings = limiter_settings(0.15 + 20.0 * std::log10(0.5), 2, 48000);
  ASSERT_NEAR(settings.ceiling_linear, 0.5, 1e-12);
  settings.ceiling_linear = 0.5;
  ASSERT_EQ(settings.lookahead_frames, 240u);
  auto output = apply_true_peak_limiter(settings, input);
  ASSERT_TRUE(output.has_value());
  const std::vector<float>& out = *output;
  auto gain_at = [&](std::size_t frame) { return out[2 * frame + 1] / kQuiet; };

  // The gain falls to 0.5 exactly 239 frames before the spike, so the reduction covers the 240
  // frames up to and including it. One frame earlier it is still 1.
  EXPECT_EQ(gain_at(kSpike - 240), 1.0f);
  EXPECT_EQ(gain_at(kSpike - 239), 0.5f);
  EXPECT_EQ(out[2 * kSpike], 0.5f);
  EXPECT_EQ(gain_at(kSpike + 6), 0.5f);
  // The release starts at frame kSpike + 7. With r = exp(-1/2400) ≈ 0.999583 at 48 kHz, the first
  // step gives 0.5·r + (1 − r) ≈ 0.5002.
  EXPECT_NEAR(gain_at(kSpike + 7), 0.5002, 0.00005);
  EXPECT_GT(gain_at(kSpike + 7), 0.5f);

  // Recovery: k = k r + (1 - r) from 0.5; frames count as limited while k < 0.9999, and
  // the gains between 0.9999 and 1.0 after that are applied without counting.
  const double r = settings.release_coefficient;
  // Replays the release step by step from 0.5, starting at the last held frame, to find the first
  // frame whose gain reaches 0.9999.
  double k = 0.5;
  std::size_t frame = kSpike + 6;
  while (k < 0.9999) {
    k = k * r + (1.0 - r);
    ++frame;
  }
  const std::size_t first_unlimited = frame;
  ASSERT_LT(first_unlimited, kFrames);
  // Limited frames run from the first reduced frame, kSpike - 239, up to but not including
  // first_unlimited.
  EXPECT_EQ(settings.limited_frames, first_unlimited - (kSpike - 239));
  EXPECT_LE(gain_at(first_unlimited - 1), 0.9999f);
  EXPECT_GE(gain_at(first_unlimited), 0.9999f);
  EXPECT_LT(gain_at(first_unlimited), 1.0f);
  // The largest reduction is that of gain 0.5: -20·log10(0.5) ≈ 6.0206 dB.
  EXPECT_NEAR(settings.max_gain_reduction_db, 6.0206, 0.0001);
  EXPECT_EQ(settings.frames_processed, kFrames);
  EXPECT_LE(true_peak(out, 2, 48000), 0.5);
}

TEST(TruePeakLimiterTest, ShortBuffers) {
  TruePeakLimiter settings = limiter_settings(-1.0, 2, 44100);
  // One sample with two channels is no whole frame. The result is an empty output and a frame
  // count of 0.
  auto none = apply_true_peak_limiter(settings, std::vector<float>{0.9f});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(settings.frames_processed, 0u);

  const std::vector<float> partial = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f};
  // Five samples in two channels make 2 frames. The fifth sample is dropped from the returned
  // buffer.
  auto two = apply_true_peak_limiter(settings, partial);
  ASSERT_THAT(two, test_support::HasValue((std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f})));
  EXPECT_EQ(settings.frames_processed, 2u);
}

TEST(TruePeakLimiterTest, SafetyTrimScalesTheWholeOutputOnce) {
  // Fast release: the gain moves within the detector's span and leaves inter-sample
  // peaks over the ceiling, which the trim removes with one factor for every sample.
  const std::vector<float> input = noise(6000, 1.0f, 14);
  const TruePeakLimiter initial = settings_for(1, 44100, 0.5, 8, 0.3);
  TruePeakLimiter before_trim = initial;
  // The reference run with false gives the output before any trim. The loop below requires the
  // real output to be exactly this times one factor.
  const std::vector<float> untrimmed = reference_limiter(before_trim, input, false).output;
  const double overshoot = true_peak(untrimmed, 1, 44100);
  ASSERT_GT(overshoot, 0.5);
  // The factor is ceiling over overshoot. An overshoot of 0.55, for example, gives 0.5 / 0.55 ≈
  // 0.909.
  const auto trim = static_cast<float>(0.5 / overshoot);

  TruePeakLimiter settings = initial;
  auto output = apply_true_peak_limiter(settings, input);
  ASSERT_TRUE(output.has_value());
  ASSERT_EQ(output->size(), untrimmed.size());
  for (std::size_t i = 0; i < untrimmed.size(); ++i) {
    ASSERT_EQ((*output)[i], untrimmed[i] * trim) << "sample " << i;
  }
  EXPECT_EQ(settings.limited_frames, before_trim.limited_frames);
  // The trim adds -20·log10(trim) to the largest reduction. A factor of 0.909 would add about 0.83
  // dB. The count of limited frames does not change.
  EXPECT_EQ(settings.max_gain_reduction_db,
            before_trim.max_gain_reduction_db - 20.0 * std::log10(static_cast<double>(trim)));
  // The 1e-6 allowance absorbs float rounding in the trimmed samples.
  EXPECT_LE(true_peak(*output, 1, 44100), 0.5 * (1.0 + 1e-6));
}

TEST(TruePeakLimiterTest, RaisedCancelFlagStopsBeforeTheFirstFrame) {
  // The flag is already raised when the call starts, so it fails as cancelled. frames_processed
  // still reports all 5000 frames, while the other two statistics stay zero.
  std::atomic<bool> cancel{true};
  TruePeakLimiter settings = limiter_settings(-1.0, 2, 44100);
  auto output = apply_true_peak_limiter(settings, noise(2 * 5000, 1.0f, 31), &cancel);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), ProcessorError::Kind::Cancelled);
  EXPECT_THAT(output, test_support::FailsWithText("Processing cancelled by user"));
  EXPECT_EQ(settings.frames_processed, 5000u);
  EXPECT_EQ(settings.limited_frames, 0u);
  EXPECT_EQ(settings.max_gain_reduction_db, 0.0);

  std::atomic<bool> lowered{false};
  TruePeakLimiter again = limiter_settings(-1.0, 2, 44100);
  // The same settings and input pass with a lowered flag, so the earlier failure came from the
  // flag alone.
  EXPECT_TRUE(apply_true_peak_limiter(again, noise(2 * 5000, 1.0f, 31), &lowered).has_value());
}

TEST(TruePeakLimiterTest, RefusesSettingsItCannotWorkWith) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case breaks one rule. The channel count must be non-zero, the ceiling positive and
  // finite, and the release strictly between 0 and 1.
  const std::vector<std::pair<std::string, TruePeakLimiter>> cases = {
      {"no channels", settings_for(0, 44100, 0.5, 221, 0.999)},
      {"zero ceiling", settings_for(2, 44100, 0.0, 221, 0.999)},
      {"negative ceiling (would invert the polarity)", settings_for(2, 44100, -0.5, 221, 0.999)},
      {"NaN ceiling", settings_for(2, 44100, nan, 221, 0.999)},
      {"infinite ceiling", settings_for(2, 44100, inf, 221, 0.999)},
      {"release 0", settings_for(2, 44100, 0.5, 221, 0.0)},
      {"release 1 (never recovers)", settings_for(2, 44100, 0.5, 221, 1.0)},
      {"NaN release", settings_for(2, 44100, 0.5, 221, nan)},
  };
  const std::vector<float> input = noise(2 * 100, 1.0f, 41);
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    TruePeakLimiter settings = original;
    auto output = apply_true_peak_limiter(settings, input);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().kind(), ProcessorError::Kind::InvalidSettings);
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
    EXPECT_EQ(output.error().to_string().rfind("Invalid processing settings: ", 0), 0u);
    // Refused settings leave frames_processed at 0, unlike cancellation, which reports the whole
    // buffer.
    EXPECT_EQ(settings.frames_processed, 0u);
  }
}

TEST(TruePeakLimiterTest, SettingsFromCeilingAndRate) {
  struct Case {
    double ceiling_dbtp;
    std::uint32_t rate;
    double ceiling_linear;
    std::uint64_t lookahead;
    double release;
  };
  // The table fixes the derivation. The linear ceiling is the dBTP value less 0.15 dB, capped at
  // 1.0 (see the 0.5 and 0.15 dBTP rows). The release is exp(-1/(rate/20)), for example
  // exp(-1/2205) ≈ 0.999546588 at 44100 Hz. The look-ahead is 221 at 44100 Hz and 8 at 1000 Hz,
  // where rate/200 would be 5.
  const std::vector<Case> cases = {
      {-1.0, 44100, std::pow(10.0, -1.15 / 20.0), 221, 0.999546588},
      {-0.3, 48000, std::pow(10.0, -0.45 / 20.0), 240, std::exp(-1.0 / 2400.0)},
      {0.5, 96000, 1.0, 480, std::exp(-1.0 / 4800.0)},
      {0.15, 8000, 1.0, 40, std::exp(-1.0 / 400.0)},
      {-2.0, 1000, std::pow(10.0, -2.15 / 20.0), 8, std::exp(-1.0 / 50.0)},
  };
  for (const Case& c : cases) {
    // Traces each case by its rate, since each row has a different one.
    SCOPED_TRACE(c.rate);
    const TruePeakLimiter s = limiter_settings(c.ceiling_dbtp, 2, c.rate);
    EXPECT_DOUBLE_EQ(s.ceiling_linear, c.ceiling_linear);
    EXPECT_EQ(s.lookahead_frames, c.lookahead);
    EXPECT_NEAR(s.release_coefficient, c.release, 1e-9);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.sample_rate, c.rate);
    EXPECT_EQ(s.limited_frames, 0u);
    EXPECT_EQ(s.max_gain_reduction_db, 0.0);
    EXPECT_EQ(s.frames_processed, 0u);
  }
}

}  // namespace
}  // namespace corvantis::processor
