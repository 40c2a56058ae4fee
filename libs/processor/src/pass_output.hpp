#pragma once

// The encode of one pass's output along its context: the source's codec and playable frames
// from the context, and what the encode wrote kept where the context asks for it.

#include <atomic>
#include <span>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

// media_io::encode_output of `samples` into the context's temporary output, with the
// context's source and plan, `cancel` and `written`; on success the context's
// `encoded_timing`, when given, is set to what it wrote.
media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          std::span<const float> samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written = {});
media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          const media_io::StreamedSamples& samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written = {});

}  // namespace corvantis::processor::detail
