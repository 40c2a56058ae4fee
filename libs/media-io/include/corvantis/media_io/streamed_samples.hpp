#pragma once

// Samples shared between a producer and an encoder while they are being produced.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace corvantis::media_io {

// Interleaved samples handed to an encoder while they are still being produced: one
// producer appends and then closes; a reader (the encoder) reads from any position and
// waits until the samples it asks for are there. Nothing is copied beyond the one buffer,
// which the producer takes back once the reading is over.
//
// Or samples made on demand, none of them held: each read asks the producer for the samples
// from its offset on, on the reader's thread; a reader that starts again from an earlier
// offset (an encoder's second attempt) has the producer start again from the first sample.
// An encoder that writes only part of them still reads them to their end once it has written
// that part.
class StreamedSamples {
 public:
  // Fills `out` with the samples from `offset` on and returns how many; fewer than asked
  // only at the end, 0 there (or once `stop` is seen set, or when the producer failed: its
  // owner reports why).
  using Producer = std::function<std::size_t(std::size_t offset, std::span<float> out,
                                             const std::atomic<bool>& stop)>;

  // `storage` is the buffer to fill: its contents are dropped, its capacity is kept.
  explicit StreamedSamples(std::vector<float> storage = {});
  // Samples made on demand by `producer`; closed from the start, and never whole.
  explicit StreamedSamples(Producer producer);
  StreamedSamples(const StreamedSamples&) = delete;
  StreamedSamples& operator=(const StreamedSamples&) = delete;

  // Producer: adds samples at the end. Ignored after `close`.
  void append(std::span<const float> samples);
  // Producer: no more samples will come.
  void close();
  // Producer: every sample at once, read in place from `whole` (not copied), which must stay
  // unchanged until no reader is left; closes the samples. Ignored after anything was
  // appended or the samples were closed.
  void supply(std::span<const float> whole);

  // Reader: copies up to `out.size()` samples (appended or supplied) from `offset` into `out`
  // as soon as at least one is there, and returns how many. Returns 0 at the end of closed samples,
  // or when `stop` is seen set (checked at least every 20 ms while waiting).
  std::size_t read(std::size_t offset, std::span<float> out, const std::atomic<bool>& stop) const;
  // Reader: waits until the samples are closed (true) or `stop` is seen set (false).
  bool wait_closed(const std::atomic<bool>& stop) const;
  // Every sample; only once closed (before, it is empty), and never of samples made on demand.
  std::span<const float> whole() const;
  // True for samples made on demand: they are only ever read.
  bool made_on_demand() const { return static_cast<bool>(producer_); }

  // Producer, once no reader is left: the buffer with every appended sample.
  std::vector<float> take();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<float> samples_;       // guarded by mutex_
  std::span<const float> supplied_;  // guarded by mutex_: read in place of samples_ when set
  bool closed_ = false;              // guarded by mutex_
  mutable bool waiting_ = false;     // guarded by mutex_: a reader waits for samples
  Producer producer_;                // called under mutex_, one read at a time
};

}  // namespace corvantis::media_io
