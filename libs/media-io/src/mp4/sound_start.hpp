#pragma once

// States where an MP4 output's sound starts and how long it plays: the lead-in its encoder was
// fed ahead of the source's first frame becomes encoder delay in the sound track's edit list,
// and the edit lasts exactly the frames that followed it, so that players start where the
// source does and play as long.

#include <cstdint>
#include <filesystem>

#include "corvantis/media_io/error.hpp"
#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::detail {

// Changes the movie box `moov` (a whole "moov" box) in place: the movie's timescale becomes
// `sample_rate` (every duration in it rescaled), and the single edit of its first sound track
// starts `lead_in_frames` frames later and lasts `edit_frames` frames, as do the track and,
// when it was that track's, the movie. Fails, changing nothing, when that track has no edit
// list of one edit of its media, or a duration does not fit its field.
Result<void> state_sound_timing(std::span<std::uint8_t> moov, std::uint64_t lead_in_frames,
                                std::uint64_t edit_frames, std::uint32_t sample_rate);

// The same, written into the file at `path` in place (the movie box keeps its size).
Result<void> state_mp4_sound_timing(const std::filesystem::path& path, std::uint64_t lead_in_frames,
                                    std::uint64_t edit_frames, std::uint32_t sample_rate);

}  // namespace corvantis::media_io::detail
