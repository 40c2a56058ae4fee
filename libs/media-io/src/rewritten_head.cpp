#include "rewritten_head.hpp"

#include <algorithm>
#include <array>

namespace corvantis::media_io::detail {
namespace {

constexpr std::array<std::uint8_t, 4> kFlacMarker{'f', 'L', 'a', 'C'};
// The marker, then the first metadata block's header: its type (STREAMINFO is 0, in the low
// seven bits) and its 24-bit length, 34 bytes for STREAMINFO.
constexpr std::size_t kStreamInfoAt = 8;
constexpr std::size_t kStreamInfoBytes = 34;

}  // namespace

FirstFrame find_rewritten_head(std::span<const std::uint8_t> head) {
  const std::size_t known = std::min(head.size(), kFlacMarker.size());
  const bool flac_so_far = std::equal(head.begin(), head.begin() + known, kFlacMarker.begin());
  if (!flac_so_far) return find_first_mp3_frame(head);
  if (head.size() < kStreamInfoAt) return FirstFrame{};
  const bool stream_info =
      (head[4] & 0x7F) == 0 && head[5] == 0 && head[6] == 0 && head[7] == kStreamInfoBytes;
  if (!stream_info) return FirstFrame{FirstFrame::State::Absent, 0, 0};
  return FirstFrame{FirstFrame::State::Found, kStreamInfoAt, kStreamInfoAt + kStreamInfoBytes};
}

}  // namespace corvantis::media_io::detail
