/*
 * Sums the payload bytes of the top-level `mdat` boxes of an MP4 file by walking box headers from
 * the file's start. Each step reads an 8-byte header. A 32-bit size of 1 means a 64-bit size
 * follows, making a 16-byte header, and a size of 0 means the box runs to the end of the file. A
 * box that claims more than the file holds is cut at the file's end. A bad or unreadable header
 * ends the walk and keeps what was summed so far.
 */
#include "corvantis/media_io/mp4_meta.hpp"

#include <array>
#include <limits>

#include "mp4_file.hpp"

namespace corvantis::media_io {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

}  // namespace

std::optional<std::uint64_t> sum_mdat_payload(const std::filesystem::path& path) {
  auto fd = detail::open_for_reading(path);
  if (!fd) return std::nullopt;
  const auto length = detail::file_length(*fd);
  if (!length) return std::nullopt;

  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 16> head{};
  // The first test keeps `offset + 8` from overflowing before it is compared with the length.
  while (offset <= kU64Max - 8 && offset + 8 <= *length) {
    if (!detail::read_exact_at(*fd, offset, std::span(head).first(8))) break;
    const std::uint32_t size32 = read_be32(head, 0);
    std::uint64_t size = 0;
    std::uint64_t header_length = 8;
    const bool open_ended = size32 == 0;
    if (size32 == 0) {
      size = *length - offset;
    } else if (size32 == 1) {
      // An offset this close to the u64 limit returns none outright, which drops any total already
      // summed.
      if (offset > kU64Max - 16) return std::nullopt;
      if (*length - offset < 16) break;
      if (!detail::read_exact_at(*fd, offset + 8, std::span(head).subspan(8, 8))) break;
      size = read_be64(head, 8);
      // A 64-bit size under 16 cannot even cover its own header, so the walk ends.
      if (size < 16) break;
      header_length = 16;
    } else if (size32 < 8) {
      break;
    } else {
      size = size32;
    }
    // For example, an `mdat` at offset 32 with size 1000 in a 600-byte file ends at 600 and adds
    // 600 − 40 = 560.
    const std::uint64_t box_end = std::min(saturating_add(offset, size), *length);
    const bool is_mdat = head[4] == 'm' && head[5] == 'd' && head[6] == 'a' && head[7] == 't';
    if (is_mdat) {
      // A box cut short inside its own header adds nothing, for example a 16-byte header at 590 in
      // a 600-byte file.
      if (box_end >= offset + header_length) {
        total = saturating_add(total, box_end - (offset + header_length));
      }
      // A size-0 box reaches the end of the file, so no box can follow it.
      if (open_ended) break;
    } else if (open_ended) {
      break;
    }
    offset = box_end;
  }
  if (total == 0) return std::nullopt;
  return total;
}

}  // namespace corvantis::media_io
