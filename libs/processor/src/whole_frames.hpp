#pragma once

// Samples that arrive in pieces of any length handed on in whole frames, as a meter takes them.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace corvantis::processor::detail {

// Hands `samples` to `feed` in whole frames of `channels` samples: a frame split between calls
// is completed from `partial` (the frame's first samples, kept from the call before) and handed
// on alone first; the whole frames that follow go in one call (which may be empty), and what is
// left of a frame stays in `partial`.
template <typename Feed>
void feed_whole_frames(std::span<const float> samples, std::size_t channels,
                       std::vector<float>& partial, Feed&& feed) {
  if (!partial.empty()) {
    const std::size_t taken = std::min(samples.size(), channels - partial.size());
    partial.insert(partial.end(), samples.begin(),
                   samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    if (partial.size() < channels) return;
    feed(std::span<const float>(partial));
    partial.clear();
  }
  const std::size_t whole = samples.size() / channels * channels;
  feed(samples.first(whole));
  partial.assign(samples.begin() + static_cast<std::ptrdiff_t>(whole), samples.end());
}

}  // namespace corvantis::processor::detail
