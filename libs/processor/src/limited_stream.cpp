/*
 * Streams the limiter's output through a bounded queue: run() executes limit_frames on a worker
 * thread, scales each block by the trim and the attenuation, and pushes it into ready_ under
 * mutex_. produce() pulls blocks from that queue on the reader's side and copies them from the
 * requested offset. start() resets the reader's state and launches the thread. stop_run() abandons
 * the queue, raises stop_run_ and joins the thread, so a rewind or destruction never waits on a
 * blocked sink. Once the run ends, next_block() joins the thread and turns its result into
 * failure_, finished settings or a needed trim.
 */
#include "limited_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"
#include "limiter_kernels.hpp"

namespace corvantis::processor::detail {
namespace {

// Blocks of the limiter's output (4096 frames each) made ahead of the reader at most.
constexpr std::size_t kMostBlocksAhead = 16;
// Nothing notifies changed_ when the reader's stop flag is set, so a waiting reader wakes at this
// interval to check it.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);

}  // namespace

LimitedStream::LimitedStream(std::span<const float> input, const TruePeakLimiter& settings,
                             std::optional<float> trim, std::optional<float> attenuation,
                             const std::atomic<bool>* cancel, Progress progress)
    : input_(input),
      initial_settings_(settings),
      trim_(trim),
      attenuation_(attenuation),
      cancel_(cancel),
      progress_(std::move(progress)) {}

LimitedStream::~LimitedStream() {
  stop_run();
}

void LimitedStream::stop_run() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock so that a sink waiting for room sees it, returns, and lets the join below
    // finish.
    abandoned_ = true;
  }
  stop_run_.store(true);
  changed_.notify_all();
  thread_.join();
  // Clearing these lets start() launch a fresh run on the same queue and flags.
  ready_.clear();
  abandoned_ = false;
  run_ended_ = false;
  stop_run_.store(false);
}

void LimitedStream::start() {
  block_.clear();
  block_at_ = 0;
  position_ = 0;
  trim_needed_.reset();
  read_whole_ = false;
  run_settings_ = initial_settings_;
  started_ = true;
  try {
    thread_ = std::thread(&LimitedStream::run, this);
  } catch (const std::system_error& error) {
    failure_ = ProcessorError::io(error.code());
  }
}

void LimitedStream::run() {
  std::size_t limited = 0;
  const LimitedSink sink = [this, &limited](std::span<const float> frames) {
    // A raised cancel also sets stop_run_, the flag handed to limit_frames, so the run itself
    // stops.
    if (audio_core::cancel_raised(cancel_)) stop_run_.store(true);
    limited += frames.size();
    if (progress_) progress_(limited);
    std::vector<float> block(frames.begin(), frames.end());
    // The safety trim, as trim_limited_output scales the whole output.
    if (trim_) scale_samples(block.data(), block.size(), *trim_);
    if (attenuation_) scale_samples(block.data(), block.size(), *attenuation_);
    std::unique_lock lock(mutex_);
    // Back-pressure: at most kMostBlocksAhead blocks wait in the queue before the limiter pauses.
    changed_.wait(lock, [this] { return abandoned_ || ready_.size() < kMostBlocksAhead; });
    if (abandoned_) return;
    ready_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
  };
  Result<float> result = 1.0f;
  try {
    result = limit_frames(run_settings_, input_, sink, &stop_run_);
  } catch (const std::bad_alloc&) {
    result =
        tl::make_unexpected(ProcessorError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
  {
    const std::lock_guard lock(mutex_);
    run_result_ = std::move(result);
    run_ended_ = true;
  }
  changed_.notify_all();
}

bool LimitedStream::next_block(const std::atomic<bool>& stop) {
  {
    std::unique_lock lock(mutex_);
    while (ready_.empty() && !run_ended_) {
      if (stop.load(std::memory_order_relaxed)) return false;
      // A timed wait, because a change to `stop` is never signalled.
      changed_.wait_for(lock, kStopCheckInterval);
    }
    if (!ready_.empty()) {
      block_ = std::move(ready_.front());
      ready_.pop_front();
      block_at_ = 0;
      lock.unlock();
      changed_.notify_all();
      return true;
    }
  }
  // The run ended and every block was read.
  thread_.join();
  run_ended_ = false;
  if (!run_result_) {
    // A run stopped through a raised cancel is reported as cancelled, not as the error
    // limit_frames returned.
    failure_ = audio_core::cancel_raised(cancel_) ? ProcessorError::cancelled()
                                                  : std::move(run_result_.error());
    return false;
  }
  finished_settings_ = run_settings_;
  read_whole_ = true;
  if (trim_) {
    if (*trim_ != 1.0f) {
      // Counts a known trim as trim_limited_output would; for example, a trim of 0.5 adds about
      // 6.02 dB.
      finished_settings_.max_gain_reduction_db += -20.0 * std::log10(static_cast<double>(*trim_));
    }
  } else if (*run_result_ != 1.0f) {
    // The streamed output lacked this trim, so the caller must run again with it.
    trim_needed_ = *run_result_;
  }
  return false;
}

std::size_t LimitedStream::produce(std::size_t offset, std::span<float> out,
                                   const std::atomic<bool>& stop) {
  if (failure_) return 0;
  // Reading backwards restarts from frame zero; for example, offset 0 after reading up to position
  // 8192.
  if (!started_ || offset < position_) {
    stop_run();
    start();
    if (failure_) return 0;
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (block_at_ == block_.size() && (!thread_.joinable() || !next_block(stop))) break;
    const std::size_t count = std::min(block_.size() - block_at_, out.size() - filled);
    // Samples before `offset` (a reader that skipped ahead) are passed over.
    const std::size_t skipped = std::min(count, offset > position_ ? offset - position_ : 0);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(block_at_ + skipped), count - skipped,
                out.begin() + static_cast<std::ptrdiff_t>(filled));
    block_at_ += count;
    position_ += count;
    filled += count - skipped;
  }
  return filled;
}

}  // namespace corvantis::processor::detail
