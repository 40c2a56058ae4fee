#include "corvantis/media_io/decode_ahead.hpp"

#include <new>
#include <system_error>
#include <utility>

namespace corvantis::media_io {

DecodeAhead::DecodeAhead(OpenedAudio audio, std::size_t ahead_samples, bool own_thread)
    : audio_(std::move(audio)),
      sample_rate_(audio_.sample_rate),
      channels_(audio_.channels),
      ahead_samples_(ahead_samples) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: `next` decodes on the caller's thread.
  }
}

DecodeAhead::~DecodeAhead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DecodeAhead::run() {
  try {
    run_blocks();
  } catch (const std::bad_alloc&) {
    // Not even the error could be made here; `next` makes it on the caller's thread.
    {
      const std::lock_guard lock(mutex_);
      out_of_memory_ = true;
    }
    changed_.notify_all();
  }
}

void DecodeAhead::run_blocks() {
  for (;;) {
    Block block = decode_one();
    const bool last = !block || !block->has_value();
    const std::size_t size = block && block->has_value() ? (*block)->size() : 0;
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [this] { return stopping_ || ready_.empty() || ready_samples_ < ahead_samples_; });
    if (stopping_) return;
    ready_.push_back(std::move(block));
    ready_samples_ += size;
    // The caller is woken for a batch of blocks, not for each: a wake-up costs more than
    // metering a small block.
    const bool wake = last || ready_samples_ >= wake_samples();
    lock.unlock();
    if (wake) changed_.notify_all();
    if (last) return;
  }
}

DecodeAhead::Block DecodeAhead::decode_one() {
  try {
    return decode_next_packet(audio_);
  } catch (const std::bad_alloc&) {
    // On the decoding thread nothing may escape: the failure travels as the block.
    return tl::unexpected(MediaIoError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
}

Result<std::optional<std::vector<float>>> DecodeAhead::next() {
  if (finished_) return std::optional<std::vector<float>>{};
  Block block = std::optional<std::vector<float>>{};
  if (!thread_.joinable()) {
    block = decode_one();
  } else {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || out_of_memory_; });
    if (ready_.empty()) {
      lock.unlock();
      finished_ = true;
      return tl::unexpected(MediaIoError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
    block = std::move(ready_.front());
    ready_.pop_front();
    if (block && block->has_value()) ready_samples_ -= (*block)->size();
    // The thread is woken once half of the room is free again.
    const bool wake = ready_samples_ <= ahead_samples_ / 2;
    lock.unlock();
    if (wake) changed_.notify_all();
  }
  finished_ = !block || !block->has_value();
  if (block && block->has_value()) decoded_samples_ += (*block)->size();
  return block;
}

DecodeDamage DecodeAhead::damage() const {
  // The decoding thread has delivered the end: it reads the track no more.
  return decode_damage(audio_, channels_ == 0 ? 0 : decoded_samples_ / channels_);
}

}  // namespace corvantis::media_io
