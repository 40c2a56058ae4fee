/*
 * A float sample buffer shared between threads that fill it and readers that may wait for more. In
 * growing mode, `append` adds samples and `close` ends the stream. `read` waits until samples
 * exist past the offset or the stream closes, waking every 20 ms to check its stop flag. `supply`
 * instead closes an empty buffer over a whole span given at once. An instance built with a
 * producer answers every read from that callback. One mutex guards all state, and `waiting_` lets
 * writers skip notifying when no reader waits.
 */
#include "corvantis/media_io/streamed_samples.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace corvantis::media_io {
namespace {

constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);

}  // namespace

StreamedSamples::StreamedSamples(std::vector<float> storage) : samples_(std::move(storage)) {
  // Keeps the vector's capacity for appends but drops its contents.
  samples_.clear();
}

StreamedSamples::StreamedSamples(Producer producer)
    : closed_(true), producer_(std::move(producer)) {}

void StreamedSamples::append(std::span<const float> samples) {
  if (samples.empty()) return;
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    // Samples appended after `close` are dropped.
    if (closed_) return;
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    wake = waiting_;
  }
  if (wake) grown_.notify_all();
}

void StreamedSamples::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  grown_.notify_all();
}

void StreamedSamples::supply(std::span<const float> whole) {
  {
    const std::lock_guard lock(mutex_);
    // Takes effect only on an open, still empty buffer, and closes it, so later appends are
    // dropped.
    if (closed_ || !samples_.empty()) return;
    supplied_ = whole;
    closed_ = true;
  }
  grown_.notify_all();
}

std::size_t StreamedSamples::read(std::size_t offset, std::span<float> out,
                                  const std::atomic<bool>& stop) const {
  std::unique_lock lock(mutex_);
  // The producer runs with the mutex held, so its reads never overlap.
  if (producer_) return producer_(offset, out, stop);
  // The timed wait bounds how long a stop request goes unseen when no writer notifies. Stopping
  // returns 0.
  while (samples_.size() <= offset && !closed_) {
    if (stop.load(std::memory_order_relaxed)) return 0;
    waiting_ = true;
    grown_.wait_for(lock, kStopCheckInterval);
    waiting_ = false;
  }
  // A supplied span takes the place of the appended samples.
  const std::span<const float> all =
      supplied_.empty() ? std::span<const float>(samples_) : supplied_;
  if (all.size() <= offset) return 0;
  // For example, with 1,000 samples, offset 900 and room for 256, 100 are copied.
  const std::size_t count = std::min(out.size(), all.size() - offset);
  std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
  return count;
}

// True once the stream is closed; false when `stop` is seen first.
bool StreamedSamples::wait_closed(const std::atomic<bool>& stop) const {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (stop.load(std::memory_order_relaxed)) return false;
    waiting_ = true;
    grown_.wait_for(lock, kStopCheckInterval);
    waiting_ = false;
  }
  return true;
}

std::span<const float> StreamedSamples::whole() const {
  const std::lock_guard lock(mutex_);
  // Empty until closed, so callers never see a buffer that is still growing.
  if (!closed_) return {};
  if (!supplied_.empty()) return supplied_;
  return samples_;
}

// Moves the appended samples out without changing `closed_` or the supplied span.
std::vector<float> StreamedSamples::take() {
  const std::lock_guard lock(mutex_);
  return std::move(samples_);
}

}  // namespace corvantis::media_io
