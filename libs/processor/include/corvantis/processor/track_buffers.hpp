#pragma once

// Whole-track sample buffers lent to processing calls and taken back when they end, so that
// the workers of a batch reuse the memory of their earlier tracks.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvantis::processor {

// Samples (of all channels) up to which a track is held whole while it is rendered, where that
// is faster; a longer one is read again from its source for each pass of the render, so that
// the memory it needs stays the same whatever its length. 2^26 samples take 256 MiB: about
// 12 minutes of 44.1 kHz stereo.
inline constexpr std::size_t kMostHeldSamples = std::size_t{1} << 26;

// A whole track of samples is larger than what the allocator keeps for reuse: each buffer
// was mapped afresh, and its pages faulted in and zeroed by the system for every track (on
// some machines more CPU time than the measurement of the track). Buffers taken from here and
// given back keep their pages between tracks.
//
// Thread-safe: any number of calls take and give at once. What a buffer held never reaches
// the next user: it is handed out empty, only its capacity is kept.
class TrackBuffers {
 public:
  // Buffers kept at most: two for each of 8 workers (the source and one rendered buffer), and
  // one file each.
  static constexpr std::size_t kMostKept = 16;
  static constexpr std::size_t kMostKeptBytes = 8;

  TrackBuffers() = default;
  TrackBuffers(const TrackBuffers&) = delete;
  TrackBuffers& operator=(const TrackBuffers&) = delete;

  // An empty buffer with room for at least `samples`: the kept one with the least such room,
  // else a new one with room for half as many again (the kept one with the most room when
  // `samples` is 0: it grows as it is filled); without memory for that, an empty one.
  std::vector<float> take(std::size_t samples);
  // Keeps `buffer`'s memory for a later `take`; when kMostKept are kept already, the one with
  // the least room goes.
  void give(std::vector<float> buffer);
  // The same for a file read whole (an MP3 whose frames are edited), `bytes` long.
  std::vector<std::uint8_t> take_bytes(std::size_t bytes);
  void give_bytes(std::vector<std::uint8_t> buffer);
  // Frees every kept buffer; those lent out come back later as usual.
  void release();
  // Bytes held by the kept buffers.
  std::size_t kept_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<float>> kept_;               // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> kept_bytes_;  // guarded by mutex_
};

// A buffer lent from `TrackBuffers` (or owned alone when there are none), given back when the
// holder ends.
class LentSamples {
 public:
  LentSamples() = default;
  LentSamples(TrackBuffers* lender, std::size_t samples)
      : lender_(lender), samples_(lender ? lender->take(samples) : std::vector<float>()) {}
  LentSamples(LentSamples&& other) noexcept = default;
  LentSamples& operator=(LentSamples&& other) noexcept {
    give_back();
    lender_ = other.lender_;
    samples_ = std::move(other.samples_);
    return *this;
  }
  LentSamples(const LentSamples&) = delete;
  LentSamples& operator=(const LentSamples&) = delete;
  ~LentSamples() { give_back(); }

  std::vector<float>& operator*() { return samples_; }
  const std::vector<float>& operator*() const { return samples_; }
  std::vector<float>* operator->() { return &samples_; }
  const std::vector<float>* operator->() const { return &samples_; }

 private:
  void give_back() {
    if (lender_ != nullptr && samples_.capacity() > 0) lender_->give(std::move(samples_));
    samples_ = {};
  }

  TrackBuffers* lender_ = nullptr;
  std::vector<float> samples_;
};

}  // namespace corvantis::processor
