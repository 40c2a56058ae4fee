#pragma once

// The gained source read again as a stream: decoded on request from its start, every sample
// multiplied by the plan's gain (and by a compensation pass's attenuation) exactly as the
// render of the whole track does, none of it held beyond the block at hand.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/processor/error.hpp"

namespace corvantis::processor::detail {

struct GainedStreamSettings {
  std::filesystem::path source;
  float gain = 1.0f;
  std::optional<float> attenuation;  // applied after the gain, to the gained sample
  bool decode_ahead = true;          // the source may decode on a thread of its own
  const std::atomic<bool>* cancel = nullptr;
};

// The producer of media_io::StreamedSamples made on demand. Used by one reader at a time
// (the samples' lock sees to that); read by its owner once no reader is left.
class GainedStream {
 public:
  // `opened`, when given, is the source opened already: the first read decodes it.
  GainedStream(GainedStreamSettings settings, std::optional<media_io::OpenedAudio> opened = {});

  // The gained samples from `offset` on into `out`; how many, fewer only at the end, after a
  // failure (see `failure`) or once `stop` is seen set. An offset before the last read's end
  // opens the source again and decodes it from its start.
  std::size_t produce(std::size_t offset, std::span<float> out, const std::atomic<bool>& stop);

  // The source's samples (all channels), once a read reached its end.
  std::optional<std::uint64_t> total_samples() const { return total_samples_; }
  // What the source's decode met of damage, once a read reached its end.
  const media_io::DecodeDamage& damage() const { return damage_; }
  // Why reading ended early, for good: the source's error, or Cancelled.
  const std::optional<ProcessorError>& failure() const { return failure_; }

 private:
  bool start_again();
  // The next block of the source; false at its end, after a failure or a stop.
  bool next_block(const std::atomic<bool>& stop);

  GainedStreamSettings settings_;
  std::optional<media_io::OpenedAudio> opened_;
  std::unique_ptr<media_io::DecodeAhead> ahead_;
  std::vector<float> block_;
  std::size_t block_at_ = 0;
  std::size_t position_ = 0;  // samples handed out since the source's start
  bool started_ = false;
  bool ended_ = false;
  std::optional<std::uint64_t> total_samples_;
  media_io::DecodeDamage damage_;
  std::optional<ProcessorError> failure_;
};

}  // namespace corvantis::processor::detail
