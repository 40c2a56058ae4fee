#include "corvantis/processor/track_buffers.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "huge_pages.hpp"

namespace corvantis::processor {
namespace {

// The kept buffer with the least room for `count` elements (the one with the most room when
// `count` is 0 or none fits), taken out of `kept`; none when nothing is kept.
template <typename T>
std::vector<T> take_from(std::vector<std::vector<T>>& kept, std::size_t count) {
  if (kept.empty()) return {};
  // Kept in order of room, least first.
  auto fitting = std::find_if(kept.begin(), kept.end(),
                              [count](const auto& buffer) { return buffer.capacity() >= count; });
  if (count == 0 || fitting == kept.end()) fitting = std::prev(kept.end());
  std::vector<T> taken = std::move(*fitting);
  kept.erase(fitting);
  return taken;
}

// An empty buffer with room for `count`: `taken` when it has it, else a new one with room for
// half as many again, up to whole huge pages, advised to be backed by them (room that is never
// filled costs address space only, and a longer track later finds it big enough); without
// memory for that, an empty one.
template <typename T>
std::vector<T> with_room(std::vector<T> taken, std::size_t count) {
  taken.clear();
  if (taken.capacity() >= count) return taken;
  std::vector<T>().swap(taken);
  try {
    taken.reserve(detail::huge_page_room<T>(count + count / 2));
  } catch (const std::bad_alloc&) {
    // The caller's own reserve, or the data as it arrives, decide.
  }
  detail::advise_huge_pages_of_new(taken);
  return taken;
}

// Keeps `buffer` in `kept` (in order of room); when more than `most` are kept, the one with the
// least room is handed back to be freed.
template <typename T>
std::vector<T> keep_in(std::vector<std::vector<T>>& kept, std::vector<T> buffer, std::size_t most) {
  buffer.clear();
  const auto place =
      std::upper_bound(kept.begin(), kept.end(), buffer.capacity(),
                       [](std::size_t room, const auto& other) { return room < other.capacity(); });
  kept.insert(place, std::move(buffer));
  if (kept.size() <= most) return {};
  std::vector<T> dropped = std::move(kept.front());
  kept.erase(kept.begin());
  return dropped;
}

}  // namespace

std::vector<float> TrackBuffers::take(std::size_t samples) {
  std::vector<float> taken;
  {
    const std::lock_guard lock(mutex_);
    taken = take_from(kept_, samples);
  }
  return with_room(std::move(taken), samples);
}

void TrackBuffers::give(std::vector<float> buffer) {
  if (buffer.capacity() == 0) return;
  std::vector<float> dropped;  // freed outside the lock
  const std::lock_guard lock(mutex_);
  dropped = keep_in(kept_, std::move(buffer), kMostKept);
}

std::vector<std::uint8_t> TrackBuffers::take_bytes(std::size_t bytes) {
  std::vector<std::uint8_t> taken;
  {
    const std::lock_guard lock(mutex_);
    taken = take_from(kept_bytes_, bytes);
  }
  return with_room(std::move(taken), bytes);
}

void TrackBuffers::give_bytes(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() == 0) return;
  std::vector<std::uint8_t> dropped;  // freed outside the lock
  const std::lock_guard lock(mutex_);
  dropped = keep_in(kept_bytes_, std::move(buffer), kMostKeptBytes);
}

void TrackBuffers::release() {
  std::vector<std::vector<float>> released;
  std::vector<std::vector<std::uint8_t>> released_bytes;
  const std::lock_guard lock(mutex_);
  released.swap(kept_);
  released_bytes.swap(kept_bytes_);
}

std::size_t TrackBuffers::kept_bytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& buffer : kept_) bytes += buffer.capacity() * sizeof(float);
  for (const auto& buffer : kept_bytes_) bytes += buffer.capacity();
  return bytes;
}

}  // namespace corvantis::processor
