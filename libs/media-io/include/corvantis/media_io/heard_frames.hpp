#pragma once

// How long a file plays: its decoded frames less what it states its players drop.

#include <cstdint>
#include <filesystem>

namespace corvantis::media_io {

// The frames of the file at `path` that its players give back, out of the `decoded_frames`
// the decoder hands over (every one of them, encoder delay and padding included): less what
// an MP3's LAME header or an MP4's edit list states as encoder delay and padding, at
// `sample_rate`. All of them when the file states none, or cannot be read. An MP3 is told by
// its extension.
std::uint64_t heard_frames(const std::filesystem::path& path, std::uint64_t decoded_frames,
                           std::uint32_t sample_rate);

// The most frames by which an output at `path` may play longer or shorter than its source
// when nothing of the source's sound is lost: one frame of the lossy codec its extension
// stands for (MP3, AAC), whose encoder may end on a whole frame of its own; none for the
// others, which give back exactly the frames they were given.
std::uint64_t codec_frame_frames(const std::filesystem::path& path);

}  // namespace corvantis::media_io
