#pragma once

// Decoding an opened track a little ahead of the caller on a thread of its own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_damage.hpp"

namespace corvantis::media_io {

// Decodes an opened track on a thread of its own, a bounded number of samples ahead of
// the caller, so that decoding overlaps with whatever the caller does with each block.
// `next` gives exactly the blocks, warnings and errors that `decode_next_packet` would
// give on the caller's thread, in the same order. When no thread can be started, `next`
// decodes on the caller's thread instead.
//
// One caller uses it; destroying it stops and joins the decoding thread and drops unread
// blocks, so nothing of it outlives the object. The opened track is used only by the
// decoding thread from construction on. An allocation failure while decoding arrives as
// an `Io` block.
class DecodeAhead {
 public:
  // Samples the thread may decode beyond what the caller has taken (at least one block
  // is always allowed).
  static constexpr std::size_t kDefaultAheadSamples = std::size_t{1} << 18;

  // Without `own_thread`, `next` decodes on the caller's thread, as when no thread can be
  // started (for a caller that already runs as many threads as it may).
  explicit DecodeAhead(OpenedAudio audio, std::size_t ahead_samples = kDefaultAheadSamples,
                       bool own_thread = true);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  ~DecodeAhead();

  // The track's parameters, as `open_audio` gave them.
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

  // The next block, as `decode_next_packet` defines it. After the end or an error,
  // further calls repeat the end.
  Result<std::optional<std::vector<float>>> next();

  // What the decode met of damage, for the blocks `next` gave. Only once `next` has given the
  // end.
  DecodeDamage damage() const;

 private:
  using Block = Result<std::optional<std::vector<float>>>;

  // The decoding thread's body: run_blocks, and memory running out on that thread.
  void run();
  void run_blocks();
  // One `decode_next_packet`, an allocation failure given as an `Io` error.
  Block decode_one();
  std::size_t wake_samples() const { return ahead_samples_ / 4; }

  OpenedAudio audio_;
  const std::uint32_t sample_rate_;
  const std::uint16_t channels_;
  const std::size_t ahead_samples_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;            // guarded by mutex_
  std::size_t ready_samples_ = 0;      // guarded by mutex_
  bool stopping_ = false;              // guarded by mutex_
  bool out_of_memory_ = false;         // guarded by mutex_: the thread ended for want of memory
  bool finished_ = false;              // the caller has taken the end or an error
  std::uint64_t decoded_samples_ = 0;  // in the blocks the caller has taken
  std::thread thread_;
};

}  // namespace corvantis::media_io
