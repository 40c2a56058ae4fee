/*
 * Turns float samples into the integer words a FLAC encoder process is fed, as 16-bit or 32-bit
 * little-endian bytes, rounding and saturating the way that process does. FlacWordConverter::add
 * holds samples until whole groups of 16 frames are there and converts them with the vector rules
 * (SSE2 where built in, scalar for the tail); finish converts the rest with the single rules,
 * which also take every add when a pipe packet is shorter than a group. Each conversion also fills
 * as_read_ with the float a decode of each word yields.
 */
#include "corvantis/media_io/flac_samples.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvantis::media_io {
namespace {

constexpr float kScale16 = 32768.0f;
constexpr float kScale32 = 2147483648.0f;
constexpr float kTwoPow63 = 9223372036854775808.0f;
constexpr float kAsRead16 = 1.0f / 32768.0f;
constexpr float kAsRead32 = 1.0f / 2147483648.0f;

// Frames in each packet the encoder process reads from its sample pipe (a tenth of a second,
// rounded down to a power of two); each packet is converted on its own.
std::size_t pipe_packet_frames(std::uint16_t channels, std::uint32_t sample_rate) {
  // Without channels the divisions below would be by zero, so one frame is used.
  if (channels == 0) return 1;
  const std::int64_t block_bytes = 4 * static_cast<std::int64_t>(channels);
  const std::int64_t bitrate = 32 * static_cast<std::int64_t>(sample_rate) * channels;
  const std::int64_t most = INT_MAX / block_bytes;
  // Stereo at 44100 Hz: blocks of 8 bytes, 2822400 bits a second, 2822400 / 8 / 10 / 8 = 4410
  // frames, which bit_floor makes 4096. The upper bound keeps a packet's bytes within INT_MAX.
  const std::int64_t frames = std::clamp<std::int64_t>(bitrate / 8 / 10 / block_bytes, 1, most);
  return std::bit_floor(static_cast<std::uint64_t>(frames));
}

// Rounding to the nearest integer, halves to even, of a value known to lie in range.
std::int64_t round_even(float scaled) {
  // Under the default rounding mode nearbyint rounds 2.5 to 2 and 3.5 to 4.
  return static_cast<std::int64_t>(std::nearbyint(scaled));
}

std::int32_t vector_word16(float sample) {
  const float scaled = sample * kScale16;
  // NaN and values beyond ±2^31 give INT16_MIN, the rest saturates: a sample of 1.5 scales to
  // 49152 and becomes 32767.
  if (!(scaled >= -kScale32 && scaled < kScale32)) return INT16_MIN;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(round_even(scaled), INT16_MIN, INT16_MAX));
}

std::int32_t vector_word32(float sample) {
  const float scaled = sample * kScale32;
  // NaN and values from 2^31 up give INT32_MAX, matching the SSE2 fix-up; values below -2^31 give
  // INT32_MIN.
  if (!(scaled < kScale32)) return INT32_MAX;
  if (scaled < -kScale32) return INT32_MIN;
  return static_cast<std::int32_t>(round_even(scaled));
}

std::int32_t single_word16(float sample) {
  const float scaled = sample * kScale16;
  // NaN and values beyond ±2^63 give 0; otherwise only the low 32 bits of the rounded value count,
  // taken as signed, before saturating to 16 bits.
  if (!(std::fabs(scaled) < kTwoPow63)) return 0;
  const auto wrapped = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(round_even(scaled)) & 0xFFFFFFFFu));
  return std::clamp<std::int32_t>(wrapped, INT16_MIN, INT16_MAX);
}

std::int32_t single_word32(float sample) {
  const float scaled = sample * kScale32;
  if (!(std::fabs(scaled) < kTwoPow63)) return INT32_MIN;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(round_even(scaled), INT32_MIN, INT32_MAX));
}

// The float a decode gives back for a word the encoder was fed.
float as_read16(std::int32_t word) {
  return static_cast<float>(word) * kAsRead16;
}
float as_read32(std::int32_t word) {
  // The low 8 bits are dropped, sign kept, so a 32-bit word reads back at 24-bit precision: 1000
  // becomes 768 / 2^31.
  return static_cast<float>((word >> 8) * 256) * kAsRead32;
}

template <typename Word>
void put_le(std::byte* out, Word word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    const auto bits = static_cast<std::make_unsigned_t<Word>>(word);
    for (std::size_t b = 0; b < sizeof word; ++b) {
      out[b] = static_cast<std::byte>((bits >> (8 * b)) & 0xFF);
    }
  }
}

#if defined(__SSE2__)
// Four samples at a time, with the very instructions the encoder process converts with.
std::size_t vector_words_sse2(const float* samples, std::size_t count, std::uint16_t bits,
                              std::int32_t* words) {
  std::size_t i = 0;
  if (bits == 16) {
    const __m128 scale = _mm_set1_ps(kScale16);
    // Eight samples a step, since _mm_packs_epi32 saturates two vectors of four into one vector of
    // eight 16-bit words.
    for (; i + 8 <= count; i += 8) {
      const __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(samples + i), scale));
      const __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale));
      const __m128i packed = _mm_packs_epi32(low, high);
      // Widened back to 32 bits, sign kept.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i),
                       _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i + 4),
                       _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16));
    }
  } else {
    const __m128 scale = _mm_set1_ps(kScale32);
    for (; i + 4 <= count; i += 4) {
      const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
      // Past 2^31 (and NaN) the conversion's 0x80000000 turns into 0x7FFFFFFF.
      const __m128i over = _mm_castps_si128(_mm_cmpnlt_ps(scaled, scale));
      const __m128i word = _mm_xor_si128(_mm_cvtps_epi32(scaled), over);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), word);
    }
  }
  // A multiple of the step size; convert finishes the remaining samples with the scalar vector
  // rules.
  return i;
}
#endif

}  // namespace

std::uint16_t flac_output_bits(const TrackInfo& track_info) {
  // Sources of 24 bits or more get 24, others and those of unknown depth 16; convert writes any
  // width but 16 as 4-byte words.
  return track_info.bits_per_sample && *track_info.bits_per_sample >= 24 ? 24 : 16;
}

FlacWordConverter::FlacWordConverter(std::uint16_t channels, std::uint32_t sample_rate,
                                     std::uint16_t bits)
    : bits_(bits) {
  constexpr std::size_t kGroupFrames = 16;
  // 16 frames of every channel; zero when a pipe packet holds fewer than 16 frames.
  group_samples_ = pipe_packet_frames(channels, sample_rate) >= kGroupFrames
                       ? kGroupFrames * std::max<std::size_t>(channels, 1)
                       : 0;
}

void FlacWordConverter::add(std::span<const float> samples) {
  if (group_samples_ == 0) {
    convert(samples, true);
    return;
  }
  held_.insert(held_.end(), samples.begin(), samples.end());
  // Stereo, 32-sample groups: with 100 held, 96 are converted and 4 wait for the next add or
  // finish.
  const std::size_t whole = held_.size() / group_samples_ * group_samples_;
  convert(std::span<const float>(held_).first(whole), false);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void FlacWordConverter::finish() {
  convert(held_, true);
  held_.clear();
}

void FlacWordConverter::restart() {
  held_.clear();
  bytes_.clear();
  as_read_.clear();
  converted_ = 0;
  as_read_first_ = 0;
}

void FlacWordConverter::convert(std::span<const float> samples, bool one_by_one) {
  words_.resize(samples.size());
  std::size_t done = 0;
  if (!one_by_one) {
#if defined(__SSE2__)
    done = vector_words_sse2(samples.data(), samples.size(), bits_, words_.data());
#endif
    for (std::size_t i = done; i < samples.size(); ++i) {
      words_[i] = bits_ == 16 ? vector_word16(samples[i]) : vector_word32(samples[i]);
    }
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      words_[i] = bits_ == 16 ? single_word16(samples[i]) : single_word32(samples[i]);
    }
  }
  const std::size_t word_bytes = bits_ == 16 ? 2 : 4;
  bytes_.resize(samples.size() * word_bytes);
  as_read_.resize(samples.size());
  if (bits_ == 16) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      put_le(bytes_.data() + 2 * i, static_cast<std::int16_t>(words_[i]));
      as_read_[i] = as_read16(words_[i]);
    }
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      put_le(bytes_.data() + 4 * i, words_[i]);
      as_read_[i] = as_read32(words_[i]);
    }
  }
  // Batches of 96 then 32 samples leave as_read_first_ at 96 and converted_ at 128; bytes_ and
  // as_read_ hold only the latest batch.
  as_read_first_ = converted_;
  converted_ += samples.size();
}

}  // namespace corvantis::media_io
