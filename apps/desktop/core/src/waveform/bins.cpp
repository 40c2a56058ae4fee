// The preview's accumulator: per bin and channel the smallest and the largest sample.
// Of equal values the later one stands (`s <= min`, `s >= max`), which decides between
// -0.0 and 0.0; a merge of two bins keeps the second bin's value on a tie the same way.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "corvantis/desktop/waveform.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

WaveformBin fresh_bin(std::size_t channels) {
  return WaveformBin(channels, PeakPair{kInfinity, -kInfinity});
}

// Four floats; the compiler maps the element-wise selects below onto vector min/max.
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The last sample of one channel equal to zero in `samples` (of either sign).
float last_zero(const float* samples, std::uint64_t frames, std::size_t channels, std::size_t c) {
  for (std::uint64_t i = frames; i-- > 0;) {
    const float s = samples[i * channels + c];
    if (s == 0.0f) return s;
  }
  return 0.0f;
}

// Folds `frames` interleaved frames (1 or 2 channels) into `bin`, as if each sample were
// taken in turn with `s <= min` and `s >= max`. Returns false when a sample is infinite
// or NaN (the bin is then of no further use).
//
// Lanes of four take every sample; for two channels lanes 0 and 2 hold channel 0. Lanes
// lose the order of equal values, which matters only between -0.0 and 0.0: a zero
// minimum or maximum takes the sign of the run's last zero sample, which is what the
// sample-by-sample rule gives.
bool fold_run(const float* samples, std::uint64_t frames, std::size_t channels, WaveformBin& bin) {
  const std::size_t count = static_cast<std::size_t>(frames) * channels;
  const float inf = std::numeric_limits<float>::infinity();
  Float4 low_a = {inf, inf, inf, inf}, low_b = low_a;
  Float4 high_a = -low_a, high_b = -low_a;
  Int4 nan = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const Float4 x = load4(samples + i);
    const Float4 y = load4(samples + i + 4);
    low_a = x < low_a ? x : low_a;
    low_b = y < low_b ? y : low_b;
    high_a = x > high_a ? x : high_a;
    high_b = y > high_b ? y : high_b;
    nan |= (x != x) | (y != y);  // a NaN passes no comparison above, so look for it here
  }
  low_a = low_b < low_a ? low_b : low_a;
  high_a = high_b > high_a ? high_b : high_a;
  bool all_finite = !(nan[0] || nan[1] || nan[2] || nan[3]);
  PeakPair run[2] = {{inf, -inf}, {inf, -inf}};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    PeakPair& pair = run[lane % channels];
    pair[0] = std::min(pair[0], low_a[lane]);
    pair[1] = std::max(pair[1], high_a[lane]);
  }
  for (; i < count; ++i) {
    const float s = samples[i];
    all_finite &= std::fabs(s) <= FLT_MAX;
    PeakPair& pair = run[i % channels];
    pair[0] = std::min(pair[0], s);
    pair[1] = std::max(pair[1], s);
  }
  for (std::size_t c = 0; c < channels; ++c) {
    // An infinite sample is the run's minimum or maximum.
    all_finite &= run[c][0] > -inf && run[c][1] < inf;
  }
  if (!all_finite) return false;
  for (std::size_t c = 0; c < channels; ++c) {
    for (float& edge : run[c]) {
      if (edge == 0.0f) edge = last_zero(samples, frames, channels, c);
    }
    // The run comes after what the bin holds: of equal values, the run's stands.
    PeakPair& held = bin[c];
    held[0] = run[c][0] <= held[0] ? run[c][0] : held[0];
    held[1] = run[c][1] >= held[1] ? run[c][1] : held[1];
  }
  return true;
}

// Sample by sample, for any channel count.
bool fold_run_scalar(const float* samples, std::uint64_t frames, std::size_t channels,
                     WaveformBin& bin) {
  bool finite = true;
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float s = samples[f * channels + c];
      finite &= std::fabs(s) <= FLT_MAX;
      bin[c][0] = s <= bin[c][0] ? s : bin[c][0];
      bin[c][1] = s >= bin[c][1] ? s : bin[c][1];
    }
  }
  return finite;
}

}  // namespace

WaveformBins::WaveformBins(std::size_t channels)
    : channels_(channels), current_(fresh_bin(channels)) {}

tl::expected<void, std::string_view> WaveformBins::add_interleaved(std::span<const float> samples) {
  if (channels_ == 0 || samples.size() % channels_ != 0) {
    return tl::make_unexpected(kIncompleteFrameText);
  }
  const float* cursor = samples.data();
  std::uint64_t frames = samples.size() / channels_;
  while (frames > 0) {
    const std::uint64_t run = std::min(frames, frames_per_bin_ - frames_in_bin_);
    const bool finite = channels_ <= 2 ? fold_run(cursor, run, channels_, current_)
                                       : fold_run_scalar(cursor, run, channels_, current_);
    if (!finite) return tl::make_unexpected(kNonFiniteText);
    frames_in_bin_ += run;
    decoded_frames_ += run;
    if (frames_in_bin_ == frames_per_bin_) flush();
    cursor += run * channels_;
    frames -= run;
  }
  return {};
}

void WaveformBins::flush() {
  if (frames_in_bin_ == 0) return;
  bins_.push_back(std::exchange(current_, fresh_bin(channels_)));
  frames_in_bin_ = 0;
  if (bins_.size() == kMaxBins + 1) merge_bin_pairs();
}

void WaveformBins::merge_bin_pairs() {
  WaveformBinList merged;
  merged.reserve(kMaxBins + 1);
  for (std::size_t k = 0; k + 1 < bins_.size(); k += 2) {
    merged.push_back(merge_channel_peaks(bins_[k], bins_[k + 1]));
  }
  bins_ = std::move(merged);
  frames_per_bin_ *= 2;
}

WaveformBin merge_channel_peaks(const WaveformBin& first, const WaveformBin& second) {
  WaveformBin merged(first.size());
  for (std::size_t c = 0; c < first.size(); ++c) {
    const PeakPair& a = first[c];
    const PeakPair b = c < second.size() ? second[c] : a;
    merged[c] = {b[0] <= a[0] ? b[0] : a[0], b[1] >= a[1] ? b[1] : a[1]};
  }
  return merged;
}

}  // namespace corvantis::desktop
