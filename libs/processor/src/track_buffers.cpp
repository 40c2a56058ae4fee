#include "corvantis/processor/track_buffers.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace corvantis::processor {

std::vector<float> TrackBuffers::take(std::size_t samples) {
  std::vector<float> taken;
  {
    const std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      // Kept in order of room, least first.
      auto fitting = std::find_if(kept_.begin(), kept_.end(), [samples](const auto& buffer) {
        return buffer.capacity() >= samples;
      });
      // Without a stated length, or without one that fits, the one with the most room.
      if (samples == 0 || fitting == kept_.end()) fitting = std::prev(kept_.end());
      taken = std::move(*fitting);
      kept_.erase(fitting);
    }
  }
  taken.clear();
  if (taken.capacity() < samples) {
    // A new buffer, with room for a track half as long again: room that is never filled
    // costs address space only, and a longer track later finds the buffer big enough.
    std::vector<float>().swap(taken);
    try {
      taken.reserve(samples + samples / 2);
    } catch (const std::bad_alloc&) {
      // The caller's own reserve, or the samples as they arrive, decide.
    }
  }
  return taken;
}

void TrackBuffers::give(std::vector<float> buffer) {
  if (buffer.capacity() == 0) return;
  buffer.clear();
  std::vector<float> dropped;  // freed outside the lock
  const std::lock_guard lock(mutex_);
  const auto place =
      std::upper_bound(kept_.begin(), kept_.end(), buffer.capacity(),
                       [](std::size_t room, const auto& kept) { return room < kept.capacity(); });
  kept_.insert(place, std::move(buffer));
  if (kept_.size() > kMostKept) {
    dropped = std::move(kept_.front());
    kept_.erase(kept_.begin());
  }
}

void TrackBuffers::release() {
  std::vector<std::vector<float>> released;
  const std::lock_guard lock(mutex_);
  released.swap(kept_);
}

std::size_t TrackBuffers::kept_bytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& buffer : kept_) bytes += buffer.capacity() * sizeof(float);
  return bytes;
}

}  // namespace corvantis::processor
