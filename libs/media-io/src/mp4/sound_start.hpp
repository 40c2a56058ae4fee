#pragma once

// Moves where an MP4 output's sound starts: the lead-in its encoder was fed ahead of the
// source's first frame is stated as encoder delay in the sound track's edit list, so that
// players start where the source does and play as long.

#include <cstdint>
#include <filesystem>

#include "corvantis/media_io/error.hpp"
#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::detail {

// Changes the movie box `moov` (a whole "moov" box) in place: the single edit of its first
// sound track starts `frames` frames of `sample_rate` later and lasts as much less, and the
// track's and the movie's durations, when they were the edit's, shrink alike. Fails, changing
// nothing, when that track has no edit list of one edit of its media at least that long.
Result<void> delay_sound_start(std::span<std::uint8_t> moov, std::uint64_t frames,
                               std::uint32_t sample_rate);

// The same, written into the file at `path` in place (the movie box keeps its size).
Result<void> delay_mp4_sound_start(const std::filesystem::path& path, std::uint64_t frames,
                                   std::uint32_t sample_rate);

}  // namespace corvantis::media_io::detail
