#pragma once

// What ffmpeg's MP3 reader and decoder drop from the decoded stream, given what the reader took
// from the LAME extension. The reader marks packets, one frame each: the first with the samples
// to skip at the start, and those that reach into the padding window at the stated end with how
// many of their last samples to discard. The decoder skips first, carrying what is left of a
// skip on to the next frames until a marked packet replaces it, and then discards the end of a
// frame only when no more than what the skip left of it. The players the output must match
// hear what that leaves, and so does the installed ffmpeg.

#include <cstdint>
#include <optional>

#include "ffmpeg/playable_range.hpp"

namespace corvantis::media_io::detail {

struct Mp3Trim {
  std::uint64_t frames_per_packet = 1152;  // 1152 MPEG-1, 576 MPEG-2 and MPEG-2.5
  std::uint64_t start_skip_frames = 0;     // the encoder's delay and the decoder's
  // The padding window [first_discard, last_discard) at the stated end, in frames of the
  // decoded stream; none when the reader marks no padding (no frame count, or a window that
  // starts at 0, which the reader takes for none).
  std::optional<std::int64_t> first_discard;
  std::uint64_t last_discard = 0;  // a whole number of packets
};

// The decoded frames that are left: at most one gap, whatever the fields say.
PlayableRange mp3_played_range(const Mp3Trim& trim);

}  // namespace corvantis::media_io::detail
