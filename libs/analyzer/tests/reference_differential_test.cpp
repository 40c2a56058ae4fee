// Differential checks against libebur128, with every channel weighted as a
// plain front channel. Our high-pass stage has its numerator divided by a0,
// which reads 20*log10(b0) lower than a textbook filter; that constant is
// added back before comparing loudness.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "corvantis/analyzer/loudness_meter.hpp"
#include "signals.hpp"

namespace corvantis::analyzer {
namespace {

struct ReferenceDeleter {
  // ebur128_destroy takes the address of a pointer, so the deleter passes its own local copy.
  void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using Reference = std::unique_ptr<ebur128_state, ReferenceDeleter>;

// Each channel, the six-channel case included, is set to EBUR128_LEFT so that the reference
// weights every channel 1.0, as the meter does.
Reference make_reference(std::uint32_t rate, std::uint16_t channels) {
  Reference st(
      ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK));
  for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(st.get(), c, EBUR128_LEFT);
  return st;
}

double high_pass_offset_db(std::uint32_t rate) {
  // Depends on the rate because the high-pass b0 does; it is added to the meter's readings before
  // they are compared.
  return -20.0 * std::log10(KWeightingFilter(rate).high_pass().b0);
}

// Uniform noise of unit variance from a xorshift generator: the standard library's normal
// distribution takes two long-double logarithms per draw, most of this file's time.
class Noise {
 public:
  // The state must never be zero, since xorshift maps zero to zero.
  explicit Noise(unsigned seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
  double operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The top 53 bits times 2^-53 give [0, 1). Mapping that to [-1, 1) gives variance 1/3, and the
    // factor sqrt(3) lifts it to 1.
    const double unit = static_cast<double>(state_ >> 11) * 0x1.0p-53;  // [0, 1)
    return std::sqrt(3.0) * (2.0 * unit - 1.0);
  }

 private:
  std::uint64_t state_;
};

// Noise bursts and tones with a level envelope that moves across both gates.
std::vector<float> programme(std::uint32_t rate, std::uint16_t channels, double seconds,
                             unsigned seed) {
  Noise noise(seed);
  // A fractional final frame is truncated away.
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames * channels);
  std::vector<double> lowpassed(channels, 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Slow level changes between about -60 and -6 dBFS.
    const double level_db = -33.0 + 27.0 * std::sin(2.0 * std::numbers::pi * t / 7.3);
    const double gain = std::pow(10.0, level_db / 20.0);
    for (std::size_t c = 0; c < channels; ++c) {
      // A one-pole low-pass per channel, y = 0.7 y + 0.3 x, whose state persists across frames.
      lowpassed[c] = 0.7 * lowpassed[c] + 0.3 * noise();
      const double tone =
          std::sin(2.0 * std::numbers::pi * (220.0 * static_cast<double>(c + 1)) * t);
      out[i * channels + c] = static_cast<float>(gain * (0.5 * tone + 0.5 * lowpassed[c]));
    }
  }
  return out;
}

TEST(ReferenceDifferential, IntegratedLoudnessAndTruePeak) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    bool compare_true_peak;  // same interpolator only up to 48 kHz
  };
  const Case cases[] = {
      {44100, 2, true},  {48000, 2, true},  {48000, 1, true},   {44100, 6, true},
      {32000, 2, false}, {96000, 2, false}, {192000, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    // A seed of rate plus channels gives each case its own signal.
    const std::vector<float> samples = programme(c.rate, c.channels, 20.0, c.rate + c.channels);
    auto meter = LoudnessMeter::create(c.rate, c.channels);
    ASSERT_TRUE(meter);
    meter->feed_samples(samples);
    const LoudnessFigures ours = meter->figures();

    Reference reference = make_reference(c.rate, c.channels);
    ASSERT_EQ(
        ebur128_add_frames_float(reference.get(), samples.data(), samples.size() / c.channels),
        EBUR128_SUCCESS);
    double integrated = 0.0;
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_TRUE(ours.integrated_lufs);
    // Both loudness readings must agree within 0.005 LU once the high-pass offset is added back.
    EXPECT_NEAR(*ours.integrated_lufs + high_pass_offset_db(c.rate), integrated, 0.005);

    if (c.compare_true_peak) {
      double peak = 0.0;
      for (unsigned ch = 0; ch < c.channels; ++ch) {
        double channel_peak = 0.0;
        ASSERT_EQ(ebur128_true_peak(reference.get(), ch, &channel_peak), EBUR128_SUCCESS);
        peak = std::max(peak, channel_peak);
      }
      // The reference gives a linear peak per channel, so the loudest is converted to dB once.
      EXPECT_NEAR(ours.true_peak_db, 20.0 * std::log10(peak), 0.001);
    }
  }
}

// Both meters get one hop at a time. From hop 30 on, the last 30 hop energies form exactly one
// short-term window, which must match the reference within 0.001 after the offset. Twelve seconds
// gives 120 hops and thus 91 comparisons, clearing the 80 required.
TEST(ReferenceDifferential, ShortTermLoudnessHopByHop) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const std::uint16_t channels = 2;
    const std::vector<float> samples = programme(rate, channels, 12.0, 3);
    auto meter = LoudnessMeter::create(rate, channels);
    ASSERT_TRUE(meter);
    Reference reference = make_reference(rate, channels);
    const std::size_t hop_samples = meter->hop_size() * channels;
    const double offset = high_pass_offset_db(rate);
    std::size_t compared = 0;
    for (std::size_t at = 0; at + hop_samples <= samples.size(); at += hop_samples) {
      const std::span<const float> hop(samples.data() + at, hop_samples);
      meter->feed_samples(hop);
      // The reference takes a frame count, which is hop_size, not the sample count.
      ebur128_add_frames_float(reference.get(), hop.data(), meter->hop_size());
      if (meter->hop_energies().size() < 30) continue;
      const std::vector<double> window(meter->hop_energies().end() - 30,
                                       meter->hop_energies().end());
      const std::vector<double> ours = short_term_loudness(window);
      double expected = 0.0;
      ASSERT_EQ(ebur128_loudness_shortterm(reference.get(), &expected), EBUR128_SUCCESS);
      ASSERT_EQ(ours.size(), 1u);
      ASSERT_NEAR(ours[0] + offset, expected, 0.001) << "hop " << meter->hop_energies().size();
      ++compared;
    }
    EXPECT_GT(compared, 80u);
  }
}

}  // namespace
}  // namespace corvantis::analyzer
