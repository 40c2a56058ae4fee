#pragma once

// The true-peak limiter of the render: its settings, the run over a whole track and its statistics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "corvantis/processor/error.hpp"

namespace corvantis::processor {

// Settings of one true-peak limiter run, and the statistics the run adds to.
struct TruePeakLimiter {
  std::uint16_t channels = 0;          // interleaved channel count
  double ceiling_linear = 1.0;         // linear true-peak ceiling
  std::uint64_t lookahead_frames = 0;  // look-ahead window, in frames
  double release_coefficient = 0.0;    // per-frame release smoothing r, 0 < r < 1
  double max_gain_reduction_db = 0.0;  // largest reduction applied, safety trim included
  std::uint64_t limited_frames = 0;    // frames whose gain was below 0.9999
  std::uint64_t frames_processed = 0;  // whole frames of every run so far
  std::uint32_t sample_rate = 0;       // Hz; the peak detectors are built for it

  bool operator==(const TruePeakLimiter&) const = default;
};

// Margin kept under the ceiling the caller asks for.
inline constexpr double kLimiterCeilingMarginDb = 0.15;
// Gains at or above this do not count as limited frames.
inline constexpr double kLimitedGainThreshold = 0.9999;

// The linear ceiling for a true-peak ceiling in dBTP: 0.15 dB under it and never
// above 0 dBFS.
double limiter_ceiling_linear(double ceiling_dbtp);
// Look-ahead of 5 ms (nearest whole frame, halves away from zero), at least 8 frames.
std::uint64_t limiter_lookahead_frames(std::uint32_t sample_rate);
// Release smoothing coefficient for a 50 ms time constant.
double limiter_release_coefficient(std::uint32_t sample_rate);
// Settings for a track of the given layout under the given true-peak ceiling in
// dBTP, statistics at 0.
TruePeakLimiter limiter_settings(double ceiling_dbtp, std::uint16_t channels,
                                 std::uint32_t sample_rate);

// Limits the interleaved buffer `samples` so that its true peak stays at or under
// `settings.ceiling_linear`: the gain each frame needs is reached `lookahead_frames` - 1
// frames ahead, released smoothly towards 1.0 and applied to all channels of the frame
// alike; if the result still measures above the ceiling, the whole output is scaled
// once more. Returns a new buffer of the whole frames (a trailing partial frame is
// dropped) and adds the run's statistics to `settings`.
//
// The working memory beside the returned buffer is bounded by the look-ahead window,
// whatever the length of the track.
//
// Fails with Cancelled when `cancel` is raised at one of the checks made every 4096
// frames (the statistics keep what was added until then), and with InvalidSettings
// for a channel count of 0, a ceiling that is not a positive finite number, or a
// release coefficient outside (0, 1).
Result<std::vector<float>> apply_true_peak_limiter(TruePeakLimiter& settings,
                                                   std::span<const float> samples,
                                                   const std::atomic<bool>* cancel = nullptr);

// The same into `output`: its contents are replaced and its memory is reused.
Result<void> apply_true_peak_limiter(TruePeakLimiter& settings, std::span<const float> samples,
                                     std::vector<float>& output,
                                     const std::atomic<bool>* cancel = nullptr);

// The same in place: `samples` becomes the limited output in its whole frames (the samples of
// a trailing partial frame are left as they were). The caller must not need the input again.
Result<void> apply_true_peak_limiter_in_place(TruePeakLimiter& settings, std::span<float> samples,
                                              const std::atomic<bool>* cancel = nullptr);

// Receives the limited frames in order, a block of whole frames at a time.
using LimitedSink = std::function<void(std::span<const float> frames)>;

// The limiter in two steps, for a caller that passes the limited frames on while they are
// made: `limit_frames` hands every frame to `sink` as apply_true_peak_limiter computes it
// before its safety trim, and returns the trim factor the whole output still needs (exactly
// 1 when it needs none); `trim_limited_output` then scales the output by it and adds the trim
// to the statistics, which makes the output apply_true_peak_limiter's. Errors and cancel
// checks as there.
Result<float> limit_frames(TruePeakLimiter& settings, std::span<const float> samples,
                           const LimitedSink& sink, const std::atomic<bool>* cancel = nullptr);
Result<void> trim_limited_output(TruePeakLimiter& settings, std::span<float> output, float trim,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace corvantis::processor
