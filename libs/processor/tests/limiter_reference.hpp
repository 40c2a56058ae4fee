#pragma once

// The limiter written the plain way: one full-length array per stage and a direct
// scan of the look-ahead window for every frame. Slow and memory-hungry, but easy to
// check line by line against the limiter's definition; the tests and the benchmark
// compare the production limiter with it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "corvantis/analyzer/true_peak_detector.hpp"
#include "corvantis/processor/limiter.hpp"

namespace corvantis::processor::testing {

struct ReferenceRun {
  std::vector<float> output;
  bool trimmed = false;
};

inline std::vector<double> reference_frame_peaks(std::span<const float> samples,
                                                 std::size_t channels, std::size_t frames,
                                                 std::uint32_t sample_rate) {
  std::vector<analyzer::TruePeakDetector> detectors;
  for (std::size_t c = 0; c < channels; ++c) detectors.emplace_back(sample_rate);
  std::vector<double> peaks(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double p = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
      p = std::max(p, detectors[c].push_sample(static_cast<double>(samples[i * channels + c])));
    }
    peaks[i] = p;
  }
  return peaks;
}

// Settings must be valid (at least one channel); cancellation is not modelled. With
// `trim` false the run stops before the safety trim.
inline ReferenceRun reference_limiter(TruePeakLimiter& s, std::span<const float> samples,
                                      bool trim = true) {
  ReferenceRun run;
  const std::size_t c = s.channels;
  const std::size_t n = samples.size();
  const std::size_t frames = n / c;
  s.frames_processed += frames;
  if (n < c) return run;

  // Peaks and needed gains.
  const std::vector<double> p = reference_frame_peaks(samples, c, frames, s.sample_rate);
  std::vector<double> g(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    g[i] = p[i] > s.ceiling_linear ? s.ceiling_linear / p[i] : 1.0;
  }

  // Look-ahead minimum: frames i .. min(i + lookahead, N) - 1, the frame itself always.
  std::vector<double> m(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t remaining = frames - i;
    const std::size_t end =
        s.lookahead_frames >= remaining ? frames : i + static_cast<std::size_t>(s.lookahead_frames);
    double smallest = g[i];
    for (std::size_t j = i + 1; j < end; ++j) smallest = std::min(smallest, g[j]);
    m[i] = smallest;
  }

  // Release smoothing.
  const double r = s.release_coefficient;
  std::vector<float> gain(frames);
  double k = m[0];
  for (std::size_t i = 0; i < frames; ++i) {
    const double d = m[i];
    if (d < k) {
      k = d;
    } else {
      k = std::min(d, k * r + (1.0 - r));
    }
    if (k < 0.9999) {
      s.limited_frames += 1;
      s.max_gain_reduction_db = std::max(s.max_gain_reduction_db, -20.0 * std::log10(k));
    }
    gain[i] = static_cast<float>(k);
  }

  // Apply.
  run.output.resize(frames * c);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      run.output[i * c + ch] = samples[i * c + ch] * gain[i];
    }
  }

  // Safety trim.
  if (!trim) return run;
  const std::vector<double> q_frames = reference_frame_peaks(run.output, c, frames, s.sample_rate);
  double q = 0.0;
  for (double v : q_frames) q = std::max(q, v);
  if (q > s.ceiling_linear) {
    const auto factor = static_cast<float>(s.ceiling_linear / q);
    for (float& v : run.output) v *= factor;
    s.max_gain_reduction_db += -20.0 * std::log10(static_cast<double>(factor));
    run.trimmed = true;
  }
  return run;
}

}  // namespace corvantis::processor::testing
