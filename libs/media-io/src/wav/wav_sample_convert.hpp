#pragma once

// The conversion of float samples to 16-bit WAV data a block at a time.

#include <cstddef>
#include <span>

namespace corvantis::media_io::detail {

// Writes `samples.size()` 16-bit little-endian words to `out`, each exactly the
// wav_sample_s16 of its sample (clamped, NaN as 0, halves rounded away from zero). Written
// without branches so that the compiler converts a block of samples in vector registers.
void convert_s16_le(std::span<const float> samples, std::byte* out);

// Writes `samples.size()` floats to `out`: each sample's 16-bit word as a decoder reads it back
// (the word times 2^-15).
void s16_as_read(std::span<const float> samples, float* out);

}  // namespace corvantis::media_io::detail
