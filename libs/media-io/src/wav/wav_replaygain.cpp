/*
 * Filters the body of a RIFF "LIST" chunk of form "INFO". It walks the entries after the four-byte
 * form tag, each an 8-byte identifier-and-size header plus a body padded to even length, and keeps
 * the entries whose identifier and text both pass contains_replaygain.
 */
#include "wav/wav_replaygain.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tags/level_items.hpp"

namespace corvantis::media_io::detail {
namespace {

std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t read_u32le(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::optional<std::vector<std::byte>> info_list_without_replaygain(
    std::span<const std::byte> body) {
  if (body.size() < 4 || text_of(body.first(4)) != "INFO") return std::nullopt;
  std::vector<std::byte> out(body.begin(), body.begin() + 4);
  bool dropped = false;
  std::size_t at = 4;
  while (body.size() - at >= 8) {
    const std::uint32_t size = read_u32le(body, at + 4);
    // An entry claiming more bytes than remain ends the walk; the unread tail is appended
    // unchanged below.
    if (size > body.size() - at - 8) break;
    // The pad byte of an odd-sized entry goes with it unless the body ends first: at 4 with size
    // 5, end is 4 + 8 + 5 + 1 = 18.
    const std::size_t end = std::min(at + 8 + size + size % 2, body.size());
    const auto entry = body.subspan(at, end - at);
    if (contains_replaygain(text_of(entry.first(4))) ||
        contains_replaygain(text_of(body.subspan(at + 8, size)))) {
      dropped = true;
    } else {
      out.insert(out.end(), entry.begin(), entry.end());
    }
    at = end;
  }
  if (!dropped) return std::nullopt;
  // Bytes the walk could not read as entries stay as they were.
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  // Only the form tag left means every entry named ReplayGain; the empty vector tells the caller
  // to drop the chunk.
  if (out.size() == 4) out.clear();
  return out;
}

}  // namespace corvantis::media_io::detail
