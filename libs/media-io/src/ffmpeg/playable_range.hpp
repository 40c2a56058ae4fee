#pragma once

// Which of a lossy source's decoded frames its players give back. The decoder hands over
// every frame, the encoder's delay at the start and its padding at the end included; the
// file says how many of them to drop, in the MP3's LAME header or the MP4's edit list. An
// output encoded from only these frames, with its own encoder's delay and padding recorded
// by ffmpeg, then plays back sample for sample where the source does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "corvantis/media_io/heard_frames.hpp"
#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::detail {

using media_io::PlayableRange;

// The range an MP3's header frame (the first Layer III frame) states in the LAME extension of
// its Xing or Info tag, as ffmpeg's MP3 reader and decoder apply it, frame for frame, whatever
// the fields say; none when the frame carries no such statement. `from_frame` holds the file's
// bytes from the frame's first byte on (the tag's fields may run on past a frame too short for
// them: bytes past those given read as zeros, as past the end of the file), at least the 180
// that the fields reach unless the file ends first; `file_bytes_from_frame` is the file's
// length from there, which tells a joined file: audio appended behind the stream the tag
// counts makes the reader disregard its frame count.
std::optional<PlayableRange> mp3_header_frame_range(std::span<const std::uint8_t> from_frame,
                                                    std::uint64_t file_bytes_from_frame);

// The range the edit list of the first sound track in `moov` states, in frames of
// `sample_rate`; none unless it holds a single edit of the media.
std::optional<PlayableRange> mp4_edit_list_range(Mp4ByteView moov, std::uint32_t sample_rate);

// The range of the source file as its players read it: from the LAME header of an MP3 when
// `mp3` is set, else from the edit list of an MP4. None when the file states none or cannot
// be read (the whole decoded stream then plays).
std::optional<PlayableRange> source_playable_range(const std::filesystem::path& source, bool mp3,
                                                   std::uint32_t sample_rate);

// Raw AAC (ADTS) states no delay, so every decoder plays the encoder's delay as sound: the
// source's own as well as the output's. An output encoded without the first this many frames
// of the source's decoded samples starts its sound where the source does. Known for ffmpeg's
// own encoder only; 0 for the others.
std::size_t adts_encoder_delay_frames(std::string_view encoder);

}  // namespace corvantis::media_io::detail
