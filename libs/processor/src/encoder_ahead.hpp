#pragma once

// An encode started before the samples of its first pass exist, so that the external
// encoder's start-up overlaps the work that makes them.

#include <atomic>
#include <future>
#include <span>

#include "corvantis/media_io/error.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

// Starting ffmpeg (loading its libraries, opening the source for its tags) takes about as
// long as decoding and limiting a track: a render whose first pass is limited starts the
// encoder first and hands it the limited samples when they are made. Ending the object without
// handing them over stops the encoder and waits for it.
class EncoderAhead {
 public:
  EncoderAhead() = default;
  EncoderAhead(const EncoderAhead&) = delete;
  EncoderAhead& operator=(const EncoderAhead&) = delete;
  ~EncoderAhead();

  // Starts the encode of `context`'s output, which must outlive this object; false when no
  // thread could be had (nothing started).
  bool start(const EncodeContext& context);
  bool started() const { return encoding_.valid(); }

  // Hands over the first pass's samples, read in place (they must stay unchanged until this
  // returns), and waits for the encode; the context's cancel flag stops it as it stops
  // encode_output. Only once, and only when started.
  media_io::Result<void> encode(std::span<const float> samples);

 private:
  const std::atomic<bool>* cancel_ = nullptr;
  media_io::StreamedSamples streamed_;
  std::atomic<bool> stop_{false};  // raised with the caller's flag, or when abandoned
  std::future<media_io::Result<void>> encoding_;
};

}  // namespace corvantis::processor::detail
