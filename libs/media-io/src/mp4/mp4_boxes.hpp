#pragma once

// MP4 (ISO base media file) box primitives shared by the M4A metadata rewrite: a
// header reader bounded by its parent, a child search, two box writers and a patcher
// for a container's 32-bit size field. All integers in a box are big-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvantis/media_io/error.hpp"

namespace corvantis::media_io {

using Mp4Bytes = std::vector<std::uint8_t>;
using Mp4ByteView = std::span<const std::uint8_t>;

// The four raw type bytes of a box ("moov", "udta", "\xA9too", ...).
using Mp4BoxType = std::array<std::uint8_t, 4>;

// Builds a box type from a four-character literal: mp4_type("moov").
constexpr Mp4BoxType mp4_type(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
          static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

// Largest payload a box with a 32-bit size field can hold (exclusive).
inline constexpr std::uint64_t kMaxMp4BoxPayload = 0xFFFFFFF8ULL;
// Largest total length of the items of one built "ilst" (inclusive).
inline constexpr std::uint64_t kMaxIlstItemsLength = 0xFFFFFFF7ULL;

// One box header read inside a buffer.
struct Mp4BoxHeader {
  std::uint64_t start = 0;          // offset of the box's first byte
  std::uint64_t header_length = 0;  // 8, or 16 with a 64-bit size
  std::uint64_t end = 0;            // one past the box's last byte (parent end when open-ended)
  Mp4BoxType box_type{};
  bool open_ended = false;  // the size field was 0

  std::uint64_t payload_start() const { return start + header_length; }
  std::uint64_t length() const { return end - start; }
  bool operator==(const Mp4BoxHeader&) const = default;
};

// Reads the header of the box at `position`, which must lie within [position,
// parent_end). A parent end past the buffer's length is treated as the buffer's end.
Result<Mp4BoxHeader> read_mp4_box_header(Mp4ByteView buffer, std::uint64_t position,
                                         std::uint64_t parent_end);

// The first box of type `type` among the consecutive boxes of [from, to); none when
// the range holds no such box. The walk stops after an open-ended box.
Result<std::optional<Mp4BoxHeader>> find_child_box(Mp4ByteView buffer, std::uint64_t from,
                                                   std::uint64_t to, Mp4BoxType type);

// Bytes between the header of the "meta" box `meta` and its first child: 4 (version and
// flags) in the ISO full-box form, 0 in the QuickTime form, whose children start right
// after the header. The QuickTime form is recognised by a valid child header there: a size
// of at least 8 that fits in the box and a type of printable characters (or the copyright
// sign that starts many item names). The full box's version and flags are zero, which
// never reads as such a size.
std::uint64_t mp4_meta_version_bytes(Mp4ByteView buffer, const Mp4BoxHeader& meta);

// A complete box: 8-byte header (32-bit size, type) followed by the payload.
Result<Mp4Bytes> build_mp4_box(Mp4BoxType type, Mp4ByteView payload);

// An "ilst" box holding the given complete item boxes in order.
Result<Mp4Bytes> build_ilst_box(std::span<const Mp4Bytes> items);

// Writes `new_size` into the 32-bit size field of the box at `offset`.
Result<void> set_box_size(std::span<std::uint8_t> buffer, std::uint64_t offset,
                          std::uint64_t new_size);

// Big-endian readers; the caller has checked that the bytes lie inside the buffer.
inline std::uint32_t mp4_read_be32(Mp4ByteView buffer, std::uint64_t offset) {
  return (std::uint32_t{buffer[offset]} << 24) | (std::uint32_t{buffer[offset + 1]} << 16) |
         (std::uint32_t{buffer[offset + 2]} << 8) | std::uint32_t{buffer[offset + 3]};
}
inline std::uint64_t mp4_read_be64(Mp4ByteView buffer, std::uint64_t offset) {
  return (std::uint64_t{mp4_read_be32(buffer, offset)} << 32) | mp4_read_be32(buffer, offset + 4);
}
inline void mp4_write_be32(std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint32_t value) {
  buffer[offset] = static_cast<std::uint8_t>(value >> 24);
  buffer[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  buffer[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  buffer[offset + 3] = static_cast<std::uint8_t>(value);
}
inline void mp4_write_be64(std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint64_t value) {
  mp4_write_be32(buffer, offset, static_cast<std::uint32_t>(value >> 32));
  mp4_write_be32(buffer, offset + 4, static_cast<std::uint32_t>(value));
}
inline void mp4_append_be32(Mp4Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace corvantis::media_io
