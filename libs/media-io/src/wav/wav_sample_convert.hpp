#pragma once

// The conversion of float samples to 16-bit WAV data a block at a time.

#include <cstddef>
#include <span>

namespace corvantis::media_io::detail {

// Writes `samples.size()` 16-bit little-endian words to `out`, each exactly the
// wav_sample_s16 of its sample (clamped, NaN as 0, halves rounded away from zero). Written
// without branches so that the compiler converts a block of samples in vector registers.
void convert_s16_le(std::span<const float> samples, std::byte* out);

}  // namespace corvantis::media_io::detail
