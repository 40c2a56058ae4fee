#pragma once

// Test signals of the analyzer tests, generated exactly.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace corvantis::analyzer::testing_signals {

// Interleaved sine tone with the same signal in every channel.
inline std::vector<float> sine(std::uint32_t sample_rate, std::size_t channels, double seconds,
                               double frequency_hz, double amplitude, double phase = 0.0) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * sample_rate));
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    const auto v =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * t + phase));
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

inline double from_dbfs(double db) {
  return std::pow(10.0, db / 20.0);
}

// Appends `b` to `a`.
inline void append(std::vector<float>& a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
}

}  // namespace corvantis::analyzer::testing_signals
