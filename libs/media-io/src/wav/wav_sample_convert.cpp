#include "wav/wav_sample_convert.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// Built with -fno-trapping-math (see CMakeLists.txt): the selects below may then be evaluated
// for every lane, which is what lets the loop be vectorised. Every operation is still the exact
// IEEE one, so each word is the one wav_sample_s16 gives.

namespace corvantis::media_io::detail {
namespace {

constexpr std::size_t kBlockSamples = 16;

// wav_sample_s16 with selects in place of branches.
std::int16_t s16_of(float value) {
  float clamped = value > 1.0f ? 1.0f : value;
  clamped = clamped < -1.0f ? -1.0f : clamped;
  clamped = value == value ? clamped : 0.0f;  // NaN becomes 0
  const float scaled = clamped * 32767.0f;
  const auto whole = static_cast<std::int32_t>(scaled);
  const float fraction = scaled - static_cast<float>(whole);
  const std::int32_t up = fraction >= 0.5f ? 1 : 0;
  const std::int32_t down = fraction <= -0.5f ? 1 : 0;
  return static_cast<std::int16_t>(whole + up - down);
}

void store_le(std::int16_t word, std::byte* out) {
  const auto bits = static_cast<std::uint16_t>(word);
  out[0] = static_cast<std::byte>(bits & 0xFF);
  out[1] = static_cast<std::byte>(bits >> 8);
}

}  // namespace

void convert_s16_le(std::span<const float> samples, std::byte* out) {
  std::size_t i = 0;
  std::array<std::int16_t, kBlockSamples> words{};
  for (; i + kBlockSamples <= samples.size(); i += kBlockSamples) {
    for (std::size_t k = 0; k < kBlockSamples; ++k) words[k] = s16_of(samples[i + k]);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 2 * i, words.data(), sizeof(words));
    } else {
      for (std::size_t k = 0; k < kBlockSamples; ++k) store_le(words[k], out + 2 * (i + k));
    }
  }
  for (; i < samples.size(); ++i) store_le(s16_of(samples[i]), out + 2 * i);
}

void s16_as_read(std::span<const float> samples, float* out) {
  // The word as a float, scaled by 2^-15 as the decoder's sample conversion does.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<float>(s16_of(samples[i])) * (1.0f / 32768.0f);
  }
}

}  // namespace corvantis::media_io::detail
