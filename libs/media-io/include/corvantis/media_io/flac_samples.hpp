#pragma once

// The integer samples a FLAC output is encoded from, made here rather than in the encoder
// process, and what a decode of the finished file gives back for them: an output measured from
// them needs no decode.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvantis/media_io/track_info.hpp"

namespace corvantis::media_io {

// The sample size of the FLAC output encode_output writes for a source described by
// `track_info`: 24 bits from a 24-bit (or deeper) source, else 16.
std::uint16_t flac_output_bits(const TrackInfo& track_info);

// Converts interleaved float samples, handed over in pieces of any length, into the words the
// FLAC encoder is fed: 16-bit words, or 32-bit words of which the encoder keeps the top 24 bits.
//
// The words are those the encoder process made itself when it was fed float samples: each
// sample scaled by 2^15 (2^31), rounded to the nearest integer (halves to even) and saturated.
// That process converts whole groups of 16 frames with vector instructions and the stream's
// last frames (fewer than 16) one by one, and the two disagree beyond the word's range: vector
// conversion of a NaN or of a sample scaled past 2^31 gives the lowest 16-bit word and the
// highest 32-bit one; one-by-one conversion wraps a 16-bit word's 64-bit rounding to 32 bits
// before saturating (NaN and infinities give 0) and gives the lowest 32-bit word for NaN and
// infinities. So the frames of a group are held back until the group is whole, and `finish`
// converts the rest.
class FlacWordConverter {
 public:
  FlacWordConverter(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits);

  // Converts what `samples` (the stream's next ones) complete; the frames of a group not yet
  // complete wait for the next call or `finish`. Replaces bytes() and as_read().
  void add(std::span<const float> samples);
  // Converts the samples still held: the stream has ended. Replaces bytes() and as_read().
  void finish();
  // Forgets everything: the stream starts again.
  void restart();

  // The words of the last add or finish, little-endian, as the encoder is fed them.
  std::span<const std::byte> bytes() const { return bytes_; }
  // The same samples as a decode of the encoded file gives them back, as floats.
  std::span<const float> as_read() const { return as_read_; }
  // The index, in the stream, of the first sample of as_read().
  std::uint64_t as_read_first() const { return as_read_first_; }

 private:
  void convert(std::span<const float> samples, bool one_by_one);

  std::uint16_t bits_;
  std::size_t group_samples_;  // 0: every sample is converted one by one
  std::vector<float> held_;
  std::vector<std::int32_t> words_;
  std::vector<std::byte> bytes_;
  std::vector<float> as_read_;
  std::uint64_t converted_ = 0;
  std::uint64_t as_read_first_ = 0;
};

}  // namespace corvantis::media_io
