#pragma once

// A WAV output measured from the samples it is written from: the native writer's file gives
// back exactly its samples as converted for writing, so the figures are known without decoding
// the file; only its fingerprint is read from it.

#include <atomic>
#include <cstdint>
#include <span>

#include "corvantis/media_io/wav_samples_as_read.hpp"
#include "corvantis/processor/error.hpp"
#include "corvantis/processor/render.hpp"
#include "measure_output.hpp"

namespace corvantis::processor::detail {

// True when `context`'s output is a WAV file, measured from the samples it is written from.
bool measured_from_written_samples(const EncodeContext& context);

// Writes `samples` into the context's WAV output and measures them as the file holds them: on
// the calling thread while a thread of its own writes (where the context allows measuring while
// written), else once the file is written; the fingerprint is the finished file's. The same
// figures, counts and errors (in the order: the write's, a cancel, the measurement's) as a
// measurement that decodes the written file.
Result<MeasuredOutput> encode_and_measure_wav(const EncodeContext& context,
                                              std::span<const float> samples);

// The measurement alone: `samples` as a WAV file of `format` gives them back, metered (whole
// frames), with the fingerprint left empty. The cancel flag is read after each block.
Result<MeasuredOutput> measure_as_written(std::span<const float> samples, std::uint16_t channels,
                                          std::uint32_t sample_rate,
                                          media_io::WavSampleFormat format,
                                          const std::atomic<bool>* cancel);

}  // namespace corvantis::processor::detail
