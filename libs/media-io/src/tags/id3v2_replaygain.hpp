#pragma once

// ReplayGain removal from an ID3v2 tag (a WAV's "ID3 " chunk, an MP3's leading tag), for
// outputs whose plan neutralises the source's ReplayGain: a player would otherwise apply the
// old gain on top of the new loudness.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace corvantis::media_io::detail {

// `body` (an ID3v2 tag, and whatever follows it) without the tag's ReplayGain frames (user text
// frames whose description names ReplayGain, relative volume adjustments "RVA2" and "RGAD"),
// the tag written again in its own major version; none when the tag holds no such frame or
// cannot be read, in which case the body stays as it is.
std::optional<std::vector<std::byte>> id3v2_tag_without_replaygain(std::span<const std::byte> body);

}  // namespace corvantis::media_io::detail
