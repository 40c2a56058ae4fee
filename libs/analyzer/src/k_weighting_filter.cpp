/*
 * Designs the two K-weighting biquads for a sample rate. Each stage pre-warps its frequency term
 * with k = tan(term / fs), then divides every coefficient by that stage's a0 so that
 * Biquad::process can assume a0 = 1. The constructor designs both stages once; the running filter
 * state then lives in the two Biquads.
 */
#include "corvantis/analyzer/k_weighting_filter.hpp"

#include <cmath>

namespace corvantis::analyzer {

namespace {

constexpr double kShelfFrequencyTerm = 5284.078578647628;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;
constexpr double kShelfVb = 1.2589140960092773;
constexpr double kHighPassFrequencyTerm = 119.8061151453059;
constexpr double kHighPassQ = 0.5003270373238773;

// The gain at 0 Hz is 1, because the numerator and denominator sums are both 4k² / a0. At the
// Nyquist frequency the gain is kShelfVh: 4·kShelfVh / a0 over 4 / a0.
Biquad design_shelf(double fs) {
  const double k = std::tan(kShelfFrequencyTerm / fs);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  Biquad s;
  s.b0 = (kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0;
  s.b1 = 2.0 * (k * k - kShelfVh) / a0;
  s.b2 = (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0;
  s.a1 = 2.0 * (k * k - 1.0) / a0;
  s.a2 = (1.0 - k / kShelfQ + k * k) / a0;
  return s;
}

Biquad design_high_pass(double fs) {
  const double k = std::tan(kHighPassFrequencyTerm / fs);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  Biquad s;
  // The numerator 1, -2, 1 sums to zero, so 0 Hz is removed; at the Nyquist frequency numerator
  // and denominator both come to 4 / a0, a gain of 1.
  s.b0 = 1.0 / a0;
  s.b1 = -2.0 / a0;
  s.b2 = 1.0 / a0;
  s.a1 = 2.0 * (k * k - 1.0) / a0;
  s.a2 = (1.0 - k / kHighPassQ + k * k) / a0;
  return s;
}

}  // namespace

KWeightingFilter::KWeightingFilter(std::uint32_t sample_rate)
    : shelf_(design_shelf(static_cast<double>(sample_rate))),
      high_pass_(design_high_pass(static_cast<double>(sample_rate))) {}

}  // namespace corvantis::analyzer
