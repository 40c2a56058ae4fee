#pragma once

// How long a file plays: which of its decoded frames its players give back. The decoder hands
// over every frame, a lossy encoder's delay at the start and its padding at the end included;
// the file says how many of them to drop, in an MP3's LAME header or an MP4's edit list.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::media_io {

// Frames [first_frame, end_frame) of the decoded stream, less the frames [gap_begin, gap_end)
// within them; no end: to the stream's end. A gap is what a decoder drops at an MP3's stated
// end: the encoder's padding there, behind which any further frames play on.
struct PlayableRange {
  std::uint64_t first_frame = 0;
  std::optional<std::uint64_t> end_frame;
  std::uint64_t gap_begin = 0;  // gap_begin == gap_end: no gap
  std::uint64_t gap_end = 0;

  // How many of the first `decoded_frames` frames of the decoded stream the range keeps.
  std::uint64_t frames_kept(std::uint64_t decoded_frames) const;

  bool operator==(const PlayableRange&) const = default;
};

// The range the file at `path`, opened as `audio`, states for the codec it decodes: the LAME
// header of an MPEG Layer III stream, the edit list of an AAC or ALAC track in an MP4, as
// ffmpeg applies them; in frames of the track's sample rate. None for every other codec (PCM,
// FLAC, MPEG Layer I and II), for a stream that states none (raw AAC), and for a file whose
// statement cannot be read: the whole decoded stream then plays.
std::optional<PlayableRange> read_playable_range(const std::filesystem::path& path,
                                                 const OpenedAudio& audio);

// The frames of `decoded_frames` that `range` keeps; all of them without one.
std::uint64_t heard_frames(const std::optional<PlayableRange>& range, std::uint64_t decoded_frames);

}  // namespace corvantis::media_io
