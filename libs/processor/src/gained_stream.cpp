/*
 * Serves the gained source to one reader as a forward stream. produce restarts the decode through
 * start_again on its first call, or when asked for an offset behind what it has already handed
 * out. It then pulls blocks through next_block, each one multiplied by the gain and then by the
 * attenuation, and copies them out, passing over samples before the offset. A failure stays in
 * failure_, and every later produce returns 0. Reaching the end records total_samples_ and damage_
 * and drops the decoder.
 */
#include "gained_stream.hpp"

#include <algorithm>
#include <utility>

#include "corvantis/audio_core/cancel.hpp"

namespace corvantis::processor::detail {

GainedStream::GainedStream(GainedStreamSettings settings,
                           std::optional<media_io::OpenedAudio> opened)
    : settings_(std::move(settings)), opened_(std::move(opened)) {}

// Every read position is reset before reopening, so a restart decodes from sample 0. The source
// opened at construction is used once; later restarts open it again by path.
bool GainedStream::start_again() {
  ahead_.reset();
  block_.clear();
  block_at_ = 0;
  position_ = 0;
  ended_ = false;
  if (!opened_) {
    auto opened = media_io::open_audio(settings_.source);
    if (!opened) {
      failure_ = ProcessorError::media_io(std::move(opened.error()));
      return false;
    }
    opened_.emplace(std::move(*opened));
  }
  ahead_ = std::make_unique<media_io::DecodeAhead>(
      std::move(*opened_), media_io::DecodeAhead::kDefaultAheadSamples, settings_.decode_ahead);
  opened_.reset();
  started_ = true;
  return true;
}

bool GainedStream::next_block(const std::atomic<bool>& stop) {
  if (ended_ || stop.load(std::memory_order_relaxed)) return false;
  auto packet = ahead_->next();
  if (!packet) {
    failure_ = ProcessorError::media_io(std::move(packet.error()));
    return false;
  }
  // An empty packet marks the end. position_ then counts every sample the decode gave, because
  // each block advances it in full, skipped samples included.
  if (!*packet) {
    ended_ = true;
    total_samples_ = position_;
    damage_ = ahead_->damage();
    ahead_.reset();
    return false;
  }
  block_ = std::move(**packet);
  block_at_ = 0;
  const float gain = settings_.gain;
  std::transform(block_.begin(), block_.end(), block_.begin(),
                 [gain](float sample) { return sample * gain; });
  if (settings_.attenuation) {
    const float attenuation = *settings_.attenuation;
    std::transform(block_.begin(), block_.end(), block_.begin(),
                   [attenuation](float sample) { return sample * attenuation; });
  }
  if (audio_core::cancel_raised(settings_.cancel)) {
    failure_ = ProcessorError::cancelled();
    return false;
  }
  return true;
}

std::size_t GainedStream::produce(std::size_t offset, std::span<float> out,
                                  const std::atomic<bool>& stop) {
  if (failure_) return 0;
  // For example, with position_ at 1,000, an offset of 500 reopens the source and decodes it from
  // its start.
  if (!started_ || offset < position_) {
    if (!start_again()) return 0;
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (block_at_ == block_.size() && !next_block(stop)) break;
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
