#pragma once

// The items that name a file's level removed from an ID3v2 tag (a WAV's "ID3 " chunk, an MP3's
// leading tag), for outputs whose plan neutralises the source's ReplayGain: a player would
// otherwise apply the old gain on top of the new loudness.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tags/id3v2_frames.hpp"

namespace corvantis::media_io::detail {

// True for the frames that name the file's level: relative volume adjustments "RVA2" and
// "RGAD", and user text and comment frames whose description names a level item (see
// names_level_item).
bool is_level_frame(const Id3v2Frame& frame);

// `body` (an ID3v2 tag, and whatever follows it) without the tag's level frames, every other
// frame kept byte for byte in the tag's own version (see write_id3v2_tag); none when the tag
// holds no such frame or cannot be read, in which case the body stays as it is.
std::optional<std::vector<std::byte>> id3v2_tag_without_level_items(
    std::span<const std::byte> body);

}  // namespace corvantis::media_io::detail
