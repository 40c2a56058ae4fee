#pragma once

// The K-weighting pre-filter of the loudness measurement.

#include <cstdint>

namespace corvantis::analyzer {

// One second-order section in direct form II transposed. The coefficients are
// normalised so that a0 = 1.
struct Biquad {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  double z1 = 0.0;
  double z2 = 0.0;

  double process(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// The K-weighting of one channel: a high-shelf stage followed by a high-pass
// stage. Both stages are normalised by their a0, numerator included, so the
// high-pass has unity gain in its pass band.
class KWeightingFilter {
 public:
  // Lowest sample rate for which the filter can be designed: the shelf's
  // centre frequency must lie below the Nyquist frequency.
  static constexpr std::uint32_t kMinSampleRate = 3364;

  // Designs the filter for `sample_rate` Hz. The caller checks the rate
  // against kMinSampleRate; below it the coefficients are meaningless.
  explicit KWeightingFilter(std::uint32_t sample_rate);
  // A pass-through filter, to be assigned a designed one.
  KWeightingFilter() = default;

  double process(double x) { return high_pass_.process(shelf_.process(x)); }

  const Biquad& shelf() const { return shelf_; }
  const Biquad& high_pass() const { return high_pass_; }

 private:
  Biquad shelf_;
  Biquad high_pass_;
};

}  // namespace corvantis::analyzer
