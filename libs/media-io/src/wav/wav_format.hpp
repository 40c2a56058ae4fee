#pragma once

// Byte-level pieces of the WAV writer: header layout and per-width sample conversion.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvantis::media_io::detail {

inline constexpr std::uint32_t kWavPlainHeaderBytes = 44;
inline constexpr std::uint32_t kWavExtensibleHeaderBytes = 68;

// True for the four written formats: 16-, 24-, 32-bit integer and 32-bit float.
inline bool wav_format_supported(std::uint16_t bits_per_sample, bool is_float) {
  if (is_float) return bits_per_sample == 32;
  return bits_per_sample == 16 || bits_per_sample == 24 || bits_per_sample == 32;
}

// 16-bit mono or stereo integer data gets the plain header, everything else the extensible one.
inline bool wav_uses_plain_header(std::uint16_t bits_per_sample, std::uint16_t channels) {
  return bits_per_sample <= 16 && channels <= 2;
}

inline std::uint32_t wav_header_bytes(std::uint16_t bits_per_sample, std::uint16_t channels) {
  return wav_uses_plain_header(bits_per_sample, channels) ? kWavPlainHeaderBytes
                                                          : kWavExtensibleHeaderBytes;
}

// The header with the given data size (RIFF size = header - 8 + data). The caller checks
// that the sizes fit 32 bits.
std::vector<std::byte> wav_header(std::uint16_t channels, std::uint32_t sample_rate,
                                  std::uint16_t bits_per_sample, bool is_float,
                                  std::uint32_t data_bytes);

// NaN becomes 0; everything else is clamped to [-1, 1] before scaling, so the conversions
// below never leave the target range and never produce the most negative code.
inline float clamp_unit(float value) {
  // Written so that NaN fails both comparisons and lands on 0.
  if (!(value >= -1.0f)) return value < -1.0f ? -1.0f : 0.0f;
  return value <= 1.0f ? value : 1.0f;
}

// Rounds to the nearest integer, halves away from zero, for |value| below 2^31. The
// truncation is exact in that range and so is the fraction left over.
inline std::int32_t round_half_away(float value) {
  const auto whole = static_cast<std::int32_t>(value);
  const float fraction = value - static_cast<float>(whole);
  return whole + static_cast<std::int32_t>(fraction >= 0.5f) -
         static_cast<std::int32_t>(fraction <= -0.5f);
}

inline std::int64_t round_half_away(double value) {
  const auto whole = static_cast<std::int64_t>(value);
  const double fraction = value - static_cast<double>(whole);
  return whole + static_cast<std::int64_t>(fraction >= 0.5) -
         static_cast<std::int64_t>(fraction <= -0.5);
}

inline std::int16_t wav_sample_s16(float value) {
  const float scaled = clamp_unit(value) * 32767.0f;  // single-precision product
  return static_cast<std::int16_t>(round_half_away(scaled));
}

inline std::int32_t wav_sample_s24(float value) {
  const float scaled = clamp_unit(value) * 8388607.0f;
  return round_half_away(scaled);
}

inline std::int32_t wav_sample_s32(float value) {
  double widened = static_cast<double>(value);
  widened = std::isnan(widened) ? 0.0 : std::clamp(widened, -1.0, 1.0);
  return static_cast<std::int32_t>(round_half_away(widened * 2147483647.0));
}

inline float wav_sample_f32(float value) {
  return std::isfinite(value) ? value : 0.0f;
}

}  // namespace corvantis::media_io::detail
