#include "mp3/lame_gain_fields.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "mp3/mpeg_audio_frame.hpp"

namespace corvantis::media_io::detail {
namespace {

// The Xing flags of the fields that follow the tag's name and flags, and their sizes.
constexpr std::uint32_t kXingFrames = 0x1;
constexpr std::uint32_t kXingBytes = 0x2;
constexpr std::uint32_t kXingToc = 0x4;
constexpr std::uint32_t kXingQuality = 0x8;
// Offsets in the LAME extension: the peak amplitude (4 bytes), the radio and the audiophile gain
// (2 bytes each), and the extension's checksum.
constexpr std::size_t kPeakAt = 11;
constexpr std::size_t kLevelFieldsBytes = 8;
constexpr std::size_t kChecksumAt = 34;
// The checksum covers the frame's bytes before it; some writers cover the first 190 bytes
// instead, the checksum's own bytes counted as zeros (the same where it stands at byte 190).
constexpr std::size_t kFixedChecksumSpan = 190;

// CRC-16 with the polynomial 0x8005, bits taken least significant first, starting at 0: the
// checksum of the LAME extension.
std::uint16_t lame_crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
  }
  return crc;
}

// The checksum over the first `span` bytes of `frame` with the checksum at `at` counted as zeros.
std::uint16_t checksum_with_field_zero(std::span<const std::uint8_t> frame, std::size_t at,
                                       std::size_t span) {
  std::vector<std::uint8_t> covered(frame.begin(),
                                    frame.begin() + static_cast<std::ptrdiff_t>(span));
  for (std::size_t i = at; i < std::min(at + 2, span); ++i) covered[i] = 0;
  return lame_crc16(covered);
}

// Where the LAME extension of the header frame starts; none without a Xing or Info tag.
std::optional<std::size_t> lame_extension_at(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const auto version = mpeg_version_of_header(frame[1]);
  if (!version) return std::nullopt;
  const bool mono = ((frame[3] >> 6) & 0x3) == 0x3;
  const std::size_t side_info = *version == MpegVersion::Mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const auto named_at = [&frame](std::size_t at) {
    return frame.size() >= at + 8 && (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
                                      std::memcmp(frame.data() + at, "Info", 4) == 0);
  };
  // Behind the side information, or behind the frame's checksum too where it has one.
  const bool protected_frame = (frame[1] & 0x01) == 0;
  std::size_t tag = 4 + side_info;
  if (!named_at(tag) && protected_frame) tag += 2;
  if (!named_at(tag)) return std::nullopt;
  const std::uint32_t flags = (std::uint32_t{frame[tag + 4]} << 24) |
                              (std::uint32_t{frame[tag + 5]} << 16) |
                              (std::uint32_t{frame[tag + 6]} << 8) | frame[tag + 7];
  return tag + 8 + ((flags & kXingFrames) != 0 ? 4 : 0) + ((flags & kXingBytes) != 0 ? 4 : 0) +
         ((flags & kXingToc) != 0 ? 100 : 0) + ((flags & kXingQuality) != 0 ? 4 : 0);
}

}  // namespace

bool clear_lame_level_fields(std::span<std::uint8_t> frame) {
  const auto extension = lame_extension_at(frame);
  if (!extension || frame.size() < *extension + kChecksumAt + 2) return false;
  const std::size_t checksum_at = *extension + kChecksumAt;
  const std::uint16_t stored =
      static_cast<std::uint16_t>((frame[checksum_at] << 8) | frame[checksum_at + 1]);
  const bool over_leading = lame_crc16(frame.first(checksum_at)) == stored;
  const bool over_fixed =
      frame.size() >= kFixedChecksumSpan &&
      checksum_with_field_zero(frame, checksum_at, kFixedChecksumSpan) == stored;
  if (!over_leading && !over_fixed) return false;
  const auto fields = frame.subspan(*extension + kPeakAt, kLevelFieldsBytes);
  if (std::all_of(fields.begin(), fields.end(), [](std::uint8_t b) { return b == 0; }))
    return false;
  std::fill(fields.begin(), fields.end(), std::uint8_t{0});
  const std::uint16_t checksum =
      over_leading ? lame_crc16(frame.first(checksum_at))
                   : checksum_with_field_zero(frame, checksum_at, kFixedChecksumSpan);
  frame[checksum_at] = static_cast<std::uint8_t>(checksum >> 8);
  frame[checksum_at + 1] = static_cast<std::uint8_t>(checksum & 0xFF);
  return true;
}

}  // namespace corvantis::media_io::detail
