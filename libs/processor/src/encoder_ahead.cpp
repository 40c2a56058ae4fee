/*
 * Runs media_io::encode_output on an async thread that reads its samples from streamed_, so the
 * external encoder starts before the samples exist. encode() supplies them and waits, and the
 * destructor stops and waits for an encode that never got them.
 */
#include "encoder_ahead.hpp"

#include <system_error>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/encode.hpp"

namespace corvantis::processor::detail {

EncoderAhead::~EncoderAhead() {
  if (!encoding_.valid()) return;
  // Raising stop_ and closing the stream let an encoder still waiting for samples end, so the wait
  // below cannot block forever.
  stop_.store(true);
  streamed_.close();
  encoding_.wait();
}

bool EncoderAhead::start(const EncodeContext& context) {
  cancel_ = context.cancel;
  try {
    encoding_ = std::async(std::launch::async, [this, &context] {
      return media_io::encode_output(context.temporary_output_path, context.source_path, streamed_,
                                     context.source_channels, context.source_sample_rate,
                                     context.source_track_info, context.plan.neutralize_replaygain,
                                     &stop_, {});
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

media_io::Result<void> EncoderAhead::encode(std::span<const float> samples) {
  streamed_.supply(samples);
  return audio_core::wait_passing_on_cancel(encoding_, cancel_, stop_);
}

}  // namespace corvantis::processor::detail
