#pragma once

// Private to the media module: where the tags at the end of an MPEG audio file start.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvantis::media_io::detail {

// The offset at which the tags behind the audio of the MPEG audio file at `path` start: an
// APE tag (with or without its header) and an ID3v1 tag behind it, either alone; none when the
// file ends in neither or cannot be read.
std::optional<std::uint64_t> mpeg_audio_trailing_tags_start(const std::filesystem::path& path);

}  // namespace corvantis::media_io::detail
