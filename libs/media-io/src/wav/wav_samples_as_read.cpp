/*
 * Predicts the floats a decoder gets back from the WAV data written here. wav_output_format picks
 * the written format from the track, and wav_samples_as_read runs each sample through the writer's
 * own conversion, then scales the integer word as the decoder does.
 */
#include "corvantis/media_io/wav_samples_as_read.hpp"

#include <algorithm>
#include <cstddef>

#include "wav/wav_format.hpp"
#include "wav/wav_sample_convert.hpp"

namespace corvantis::media_io {
namespace {

// 2^-31: the decoder scales 32-bit words (and 24-bit ones, which it reads shifted into the top
// of a 32-bit word) by it.
constexpr float kWordScale = 1.0f / 2147483648.0f;

}  // namespace

WavSampleFormat wav_output_format(const TrackInfo& track_info) {
  if (track_info.is_float) return {32, true};
  // A missing depth counts as 16; below 24 gives 16, 24 to 31 gives 24, and 32 or more gives 32,
  // so 20 is written as 16.
  const unsigned depth = track_info.bits_per_sample.value_or(16);
  return {static_cast<std::uint16_t>(depth < 24 ? 16 : depth < 32 ? 24 : 32), false};
}

void wav_samples_as_read(std::span<const float> samples, WavSampleFormat format,
                         std::span<float> out) {
  // Only as many samples as both spans hold are converted; the rest of `out` is left as it was.
  const std::size_t count = std::min(samples.size(), out.size());
  if (format.is_float) {
    for (std::size_t i = 0; i < count; ++i) out[i] = detail::wav_sample_f32(samples[i]);
  } else if (format.bits_per_sample == 16) {
    detail::s16_as_read(samples.first(count), out.data());
  } else if (format.bits_per_sample == 24) {
    for (std::size_t i = 0; i < count; ++i) {
      // The 24-bit word times 256 is the value in the top of a 32-bit word, so 8388607 reads back
      // as 2147483392 × 2^-31.
      out[i] = static_cast<float>(detail::wav_sample_s24(samples[i]) * 256) * kWordScale;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = static_cast<float>(detail::wav_sample_s32(samples[i])) * kWordScale;
    }
  }
}

}  // namespace corvantis::media_io
