#pragma once

// The samples of a WAV output as they come back from the file, known without reading it: the
// native writer's conversion of each sample, then the decoder's conversion back to float.

#include <cstdint>
#include <span>

#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// The sample format of the WAV file the native writer makes for a source described by
// `track_info` (see encode_output).
struct WavSampleFormat {
  std::uint16_t bits_per_sample = 16;  // 16, 24 or 32
  bool is_float = false;               // 32-bit float
};
WavSampleFormat wav_output_format(const TrackInfo& track_info);

// Writes to `out` (as long as `samples`) what a decode of a WAV file of `format` gives back for
// `samples` written into it by the native writer: each clamped and rounded to its word (NaN and
// infinity as 0), the word then scaled to a float as the decoder does; float data as written.
void wav_samples_as_read(std::span<const float> samples, WavSampleFormat format,
                         std::span<float> out);

}  // namespace corvantis::media_io
