#pragma once

// The encode of one pass's output along its context: the source, its codec and the plan's
// choices from the context, in one place for every pass and every kind of output.

#include <atomic>
#include <span>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "corvantis/processor/render.hpp"

namespace corvantis::processor::detail {

// media_io::encode_output of `samples` into the context's temporary output, with the
// context's source and plan, `cancel` and `written`.
media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          std::span<const float> samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written = {});
media_io::Result<void> encode_pass_output(const EncodeContext& context,
                                          const media_io::StreamedSamples& samples,
                                          const std::atomic<bool>* cancel,
                                          const media_io::WrittenSamples& written = {});

}  // namespace corvantis::processor::detail
