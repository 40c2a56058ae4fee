#pragma once

// The source decoded with the plan's gain, packet by packet, for whoever takes the samples.

#include <algorithm>
#include <atomic>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/audio.hpp"
#include "corvantis/media_io/decode_ahead.hpp"
#include "corvantis/processor/error.hpp"
#include "process_steps.hpp"

namespace corvantis::processor::detail {

// Decodes the rest of the track, every sample multiplied by `gain` in f32, and hands each
// packet's samples to `deliver`, which may end the decoding early by answering false; the
// cancel flag is read after every packet. Takes the opened track over. Decoding runs on a
// thread of its own (where `decode_ahead` allows) while this one takes the samples. Gives
// what the decode met of damage, once it reached the track's end (none when the taker ended
// it first).
template <typename Deliver>
Result<media_io::DecodeDamage> decode_gained(media_io::OpenedAudio& audio, float gain,
                                             const std::atomic<bool>* cancel,
                                             const StepObserver& observe, bool decode_ahead,
                                             Deliver&& deliver) {
  media_io::DecodeAhead ahead(std::move(audio), media_io::DecodeAhead::kDefaultAheadSamples,
                              decode_ahead);
  for (;;) {
    auto packet = ahead.next();
    if (!packet) return tl::make_unexpected(ProcessorError::media_io(std::move(packet.error())));
    if (!*packet) return ahead.damage();
    std::vector<float>& samples = **packet;
    std::transform(samples.begin(), samples.end(), samples.begin(),
                   [gain](float sample) { return sample * gain; });
    if constexpr (std::is_same_v<std::invoke_result_t<Deliver, std::span<const float>>, bool>) {
      if (!deliver(std::span<const float>(samples))) {
        return media_io::DecodeDamage{};  // the taker wants no more
      }
    } else {
      deliver(std::span<const float>(samples));
    }
    observe(ProcessStep::SourcePacketDecoded);
    if (audio_core::cancel_raised(cancel)) return cancelled_error();
  }
}

}  // namespace corvantis::processor::detail
