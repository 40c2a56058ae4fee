#pragma once

// The limiter's output read as a stream: the true-peak limiter runs over the gained track on a
// thread of its own a few blocks ahead of the reader, none of its output held beyond them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "corvantis/processor/error.hpp"
#include "corvantis/processor/limiter.hpp"

namespace corvantis::processor::detail {

// The producer of media_io::StreamedSamples made on demand: apply_true_peak_limiter's output
// over `input` (which must outlive it), or that output scaled by a known `trim` (the safety
// trim of a run before: its output is then apply_true_peak_limiter's), and then by
// `attenuation` when given (a quieter pass's, not the limiter's). The trim a run finds
// is only known at its end, after its frames were read: a run whose output needed one ends
// its reading early, with `trim_needed` set, to be run again with that trim.
class LimitedStream {
 public:
  // Called on the limiter's thread with the count of input samples limited so far.
  using Progress = std::function<void(std::size_t limited_samples)>;

  LimitedStream(std::span<const float> input, const TruePeakLimiter& settings,
                std::optional<float> trim, std::optional<float> attenuation,
                const std::atomic<bool>* cancel, Progress progress = {});
  LimitedStream(const LimitedStream&) = delete;
  LimitedStream& operator=(const LimitedStream&) = delete;
  // Stops the run and waits for its thread.
  ~LimitedStream();

  // The limited samples from `offset` on into `out`; how many, fewer only at the end, after a
  // failure or once `stop` is seen set. An earlier offset than the last read's end runs the
  // limiter again from the start.
  std::size_t produce(std::size_t offset, std::span<float> out, const std::atomic<bool>& stop);

  // Once the reading is over: the trim the output needs and did not get (none: it is
  // complete), the run's settings and statistics (with the trim applied, as
  // apply_true_peak_limiter leaves them), and why the run failed.
  std::optional<float> trim_needed() const { return trim_needed_; }
  const TruePeakLimiter& settings() const { return finished_settings_; }
  const std::optional<ProcessorError>& failure() const { return failure_; }
  // True once a run was read to its end.
  bool read_whole() const { return read_whole_; }

 private:
  void start();
  void stop_run();
  void run();
  // Waits for the next block; false at the end of the run or once `stop` is seen set.
  bool next_block(const std::atomic<bool>& stop);

  const std::span<const float> input_;
  const TruePeakLimiter initial_settings_;
  const std::optional<float> trim_;
  const std::optional<float> attenuation_;
  const std::atomic<bool>* const cancel_;
  const Progress progress_;

  // Shared with the limiter's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> ready_;  // guarded by mutex_
  bool abandoned_ = false;                // guarded by mutex_: the reader wants no more
  bool run_ended_ = false;                // guarded by mutex_
  std::atomic<bool> stop_run_{false};     // the limiter's own cancel flag
  TruePeakLimiter run_settings_;          // the thread's, read once it ended
  Result<float> run_result_{1.0f};        // the thread's, read once it ended
  std::thread thread_;

  // The reader's.
  std::vector<float> block_;
  std::size_t block_at_ = 0;
  std::size_t position_ = 0;
  bool started_ = false;
  std::optional<float> trim_needed_;
  bool read_whole_ = false;
  TruePeakLimiter finished_settings_;
  std::optional<ProcessorError> failure_;
};

}  // namespace corvantis::processor::detail
