#pragma once

// Private to the media module: the part near its start that an encoder rewrites once the
// stream is complete, in a file it otherwise writes from its start to its end.

#include <cstdint>
#include <span>

#include "mp3/mp3_frames.hpp"

namespace corvantis::media_io::detail {

// In a FLAC file, the STREAMINFO block's body (its frame sizes, sample count and checksum are
// filled in at the end); in an MP3 file, the first audio frame (see find_first_mp3_frame).
// NeedMore while `head` is too short to tell, Absent when neither stands there.
FirstFrame find_rewritten_head(std::span<const std::uint8_t> head);

}  // namespace corvantis::media_io::detail
