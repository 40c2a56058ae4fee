// The preview's accumulator: per bin and channel the smallest and the largest sample.
// Of equal values the later one stands (`s <= min`, `s >= max`), which decides between
// -0.0 and 0.0; a merge of two bins keeps the second bin's value on a tie the same way.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "corvantis/desktop/waveform.hpp"

namespace corvantis::desktop {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

WaveformBin fresh_bin(std::size_t channels) {
  return WaveformBin(channels, PeakPair{kInfinity, -kInfinity});
}

// Folds `frames` frames of one channel (every `stride`-th sample) into `pair`. Returns
// false when a sample is infinite or NaN.
bool fold_channel(const float* samples, std::uint64_t frames, std::size_t stride,
                  PeakPair& pair) {
  float low = pair[0];
  float high = pair[1];
  bool finite = true;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float s = samples[i * stride];
    finite &= std::fabs(s) <= FLT_MAX;
    low = s <= low ? s : low;
    high = s >= high ? s : high;
  }
  pair = {low, high};
  return finite;
}

}  // namespace

WaveformBins::WaveformBins(std::size_t channels)
    : channels_(channels), current_(fresh_bin(channels)) {}

tl::expected<void, std::string_view> WaveformBins::add_interleaved(
    std::span<const float> samples) {
  if (channels_ == 0 || samples.size() % channels_ != 0) {
    return tl::make_unexpected(kIncompleteFrameText);
  }
  const float* cursor = samples.data();
  std::uint64_t frames = samples.size() / channels_;
  while (frames > 0) {
    const std::uint64_t run = std::min(frames, frames_per_bin_ - frames_in_bin_);
    bool finite = true;
    for (std::size_t c = 0; c < channels_; ++c) {
      finite &= fold_channel(cursor + c, run, channels_, current_[c]);
    }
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
