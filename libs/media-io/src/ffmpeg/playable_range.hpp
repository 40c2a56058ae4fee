#pragma once

// Which of a lossy source's decoded frames its players give back. The decoder hands over
// every frame, the encoder's delay at the start and its padding at the end included; the
// file says which of them play, in the MP3's LAME header or the MP4's edit list. An output
// encoded from only these frames, with its own encoder's delay and padding recorded by ffmpeg,
// then plays back sample for sample where the source does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "corvantis/media_io/heard_frames.hpp"
#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::detail {

using media_io::PlayableRange;

// What the header frame of an MPEG audio stream says: the frames each of its packets decodes
// to (by the one rule of mpeg_audio_frame.hpp), and the range its LAME extension states.
struct Mp3HeaderStatement {
  std::uint32_t frames_per_packet = 0;
  std::optional<PlayableRange> range;
};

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

// The header frame of the MP3 file at `path` and what it states; none when no Layer III frame
// starts the file (behind its ID3v2 tags) or it cannot be read.
std::optional<Mp3HeaderStatement> read_mp3_header_statement(const std::filesystem::path& path);

// The range the LAME header of the MP3 file at `path` states; none when it states none.
Result<std::optional<PlayableRange>> mp3_file_range(const std::filesystem::path& path);

// The pieces the edit list of the first sound track in `moov` plays, in frames of
// `sample_rate`: its edits of the media in order, a pause (an empty edit) behind the first of
// them as silence; a pause before them is passed over, as decoders do when they play a file
// through. None when the movie box, the track or its edit list cannot be read, when the track
// has no edit list or no edit of its media, and when an edit of its media lasts no time.
// Fails (Unsupported) when an edit plays its media at another rate than 1, or starts before
// the end of the edit of the media before it by more than a tick of the movie's timescale (by
// up to a tick they touch: the earlier edit ends where the later one starts).
Result<std::optional<PlayableRange>> mp4_edit_list_range(Mp4ByteView moov,
                                                         std::uint32_t sample_rate);

// The same, of the MP4 file at `path`; none when it has no movie box that can be read.
Result<std::optional<PlayableRange>> mp4_file_range(const std::filesystem::path& path,
                                                    std::uint32_t sample_rate);

// Raw AAC (ADTS) states no delay, so every decoder plays the encoder's delay as sound: the
// source's own as well as the output's. An output encoded without the first this many frames
// of the source's decoded samples starts its sound where the source does. Known for ffmpeg's
// own encoder only; 0 for the others.
std::size_t adts_encoder_delay_frames(std::string_view encoder);

}  // namespace corvantis::media_io::detail
