/*
 * Strips the frames that name a file's level from an ID3v2 tag at the start of a byte body.
 * is_level_frame marks each frame that read_id3v2_tag found, write_id3v2_tag rewrites the tag from
 * that mask, and the bytes after the old tag are appended unchanged.
 */
#include "tags/id3v2_replaygain.hpp"

#include <algorithm>
#include <cstdint>

#include "tags/level_items.hpp"

namespace corvantis::media_io::detail {

bool is_level_frame(const Id3v2Frame& frame) {
  if (frame.id == "RVA2" || frame.id == "RGAD") return true;
  return frame.description && names_level_item(*frame.description);
}

std::optional<std::vector<std::byte>> id3v2_tag_without_level_items(
    std::span<const std::byte> body) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  const auto tag = read_id3v2_tag(bytes);
  if (!tag) return std::nullopt;
  std::vector<bool> keep;
  for (const Id3v2Frame& frame : tag->frames) keep.push_back(!is_level_frame(frame));
  // A tag with no level frame, or with no frames at all, gives none.
  if (std::all_of(keep.begin(), keep.end(), [](bool kept) { return kept; })) return std::nullopt;
  const std::vector<std::uint8_t> rewritten = write_id3v2_tag(*tag, keep);

  std::vector<std::byte> out(
      reinterpret_cast<const std::byte*>(rewritten.data()),
      reinterpret_cast<const std::byte*>(rewritten.data()) + rewritten.size());
  // Whatever followed the tag stays.
  const std::size_t old_size =
      kId3v2HeaderBytes + tag->stored_bytes + (tag->has_footer() ? kId3v2HeaderBytes : 0);
  // The old tag's extent is its header, its stated size and its footer; when that reaches the
  // body's end, nothing is appended.
  if (old_size < body.size()) out.insert(out.end(), body.begin() + old_size, body.end());
  return out;
}

}  // namespace corvantis::media_io::detail
