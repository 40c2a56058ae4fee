/*
 * Implements the box primitives. It parses a box header against both its parent's end and the
 * buffer's length, searches a run of sibling boxes for one type, builds boxes with an 8-byte
 * header, patches a 32-bit size field and tells the two forms of "meta" apart. Each failure comes
 * back as an unsupported-media error with a fixed text, and the big-endian reads here happen only
 * after the bounds checks above them.
 */
#include "mp4/mp4_boxes.hpp"

#include <algorithm>
#include <limits>

namespace corvantis::media_io {

namespace {

tl::unexpected<MediaIoError> fail(const char* text) {
  return tl::make_unexpected(MediaIoError::unsupported(text));
}

// True when a + b would wrap past 2^64 - 1. It is tested before an offset sum is compared with a
// bound, because a wrapped sum would look small and pass the comparison.
bool add_overflows(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b;
}

}  // namespace

Result<Mp4BoxHeader> read_mp4_box_header(Mp4ByteView buffer, std::uint64_t position,
                                         std::uint64_t parent_end) {
  // Clamping to the buffer means a parent end taken from a corrupt size field never lets a read
  // run past the bytes actually held.
  const std::uint64_t end_bound = std::min<std::uint64_t>(parent_end, buffer.size());
  if (add_overflows(position, 8) || position + 8 > end_bound) {
    return fail("Truncated MP4 box header");
  }
  const std::uint32_t size32 = mp4_read_be32(buffer, position);
  Mp4BoxHeader header;
  header.start = position;
  std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(position + 4), 4,
              header.box_type.begin());
  // Size 0 means the box runs to the end of its parent, so its end is the clamped bound and a walk
  // must stop after it.
  if (size32 == 0) {
    header.header_length = 8;
    header.end = end_bound;
    header.open_ended = true;
    return header;
  }
  // Size 1 means the real size is the 64-bit field after the type. That size counts all 16 header
  // bytes, hence the minimum of 16.
  if (size32 == 1) {
    if (end_bound < position + 16) return fail("Truncated 64-bit MP4 box header");
    const std::uint64_t large = mp4_read_be64(buffer, position + 8);
    if (large < 16) return fail("Invalid 64-bit MP4 box size (< 16)");
    if (add_overflows(position, large) || position + large > end_bound) {
      return fail("64-bit MP4 box extends beyond parent bounds");
    }
    header.header_length = 16;
    header.end = position + large;
    return header;
  }
  // Sizes 2 to 7 cannot hold even the 8-byte header.
  if (size32 < 8) return fail("Invalid MP4 box size (2..8)");
  if (position + size32 > end_bound) return fail("MP4 box extends beyond parent bounds");
  header.header_length = 8;
  header.end = position + size32;
  return header;
}

Result<std::optional<Mp4BoxHeader>> find_child_box(Mp4ByteView buffer, std::uint64_t from,
                                                   std::uint64_t to, Mp4BoxType type) {
  std::uint64_t position = from;
  while (position < to) {
    auto header = read_mp4_box_header(buffer, position, to);
    if (!header) return tl::make_unexpected(std::move(header.error()));
    // The first match wins; later boxes of the same type are never looked at.
    if (header->box_type == type) return std::optional<Mp4BoxHeader>{*header};
    // An open-ended box reaches the end of the range, so no sibling can follow it.
    if (header->open_ended) break;
    position = header->end;
  }
  return std::optional<Mp4BoxHeader>{};
}

Result<Mp4Bytes> build_mp4_box(Mp4BoxType type, Mp4ByteView payload) {
  // Payload + 8 must fit the 32-bit size: 0xFFFFFFF8 + 8 would be exactly 2^32, hence the
  // exclusive limit.
  if (payload.size() >= kMaxMp4BoxPayload) {
    return fail("MP4 box exceeds 4 GiB 32-bit size limit");
  }
  Mp4Bytes box;
  box.reserve(payload.size() + 8);
  mp4_append_be32(box, static_cast<std::uint32_t>(payload.size() + 8));
  box.insert(box.end(), type.begin(), type.end());
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

Result<Mp4Bytes> build_ilst_box(std::span<const Mp4Bytes> items) {
  std::uint64_t total = 0;
  for (const auto& item : items) {
    // The running total is tested after each item, so 8 header bytes added to at most 0xFFFFFFF7
    // bytes still fit: 0xFFFFFFF7 + 8 = 0xFFFFFFFF.
    total += item.size();
    if (total > kMaxIlstItemsLength) return fail("MP4 ilst box exceeds 4 GiB limit");
  }
  Mp4Bytes box;
  box.reserve(total + 8);
  mp4_append_be32(box, static_cast<std::uint32_t>(total + 8));
  const auto type = mp4_type("ilst");
  box.insert(box.end(), type.begin(), type.end());
  for (const auto& item : items) box.insert(box.end(), item.begin(), item.end());
  return box;
}

Result<void> set_box_size(std::span<std::uint8_t> buffer, std::uint64_t offset,
                          std::uint64_t new_size) {
  if (new_size > std::numeric_limits<std::uint32_t>::max()) {
    return fail("Updated MP4 container box exceeds u32 size limit");
  }
  if (add_overflows(offset, 4) || offset + 4 > buffer.size()) {
    return fail("Truncated MP4 box header");
  }
  mp4_write_be32(buffer, offset, static_cast<std::uint32_t>(new_size));
  return {};
}

std::uint64_t mp4_meta_version_bytes(Mp4ByteView buffer, const Mp4BoxHeader& meta) {
  constexpr std::uint64_t kFullBoxBytes = 4;
  const std::uint64_t end = std::min<std::uint64_t>(meta.end, buffer.size());
  const std::uint64_t at = meta.payload_start();
  // With fewer than 8 bytes after the header there is no room for a child header, so the full-box
  // form is assumed.
  if (at > end || end - at < 8) return kFullBoxBytes;
  const std::uint32_t size = mp4_read_be32(buffer, at);
  if (size < 8 || size > end - at) return kFullBoxBytes;
  // Only the four type bytes after the size are tested; a single byte outside the accepted set
  // selects the full-box form.
  for (std::uint64_t i = at + 4; i < at + 8; ++i) {
    const std::uint8_t c = buffer[i];
    if (!((c >= 0x20 && c < 0x7F) || c == 0xA9)) return kFullBoxBytes;
  }
  return 0;
}

}  // namespace corvantis::media_io
