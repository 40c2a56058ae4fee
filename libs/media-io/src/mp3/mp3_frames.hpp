#pragma once

// Private to the media module: where the leading ID3v2 tags of an MP3 file end and where its
// first MPEG audio frame lies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvantis::media_io::detail {

// The first Layer III frame after the leading ID3v2 tags of a file whose first bytes are
// `head`: Found with its byte range, NeedMore when `head` ends before that is known, Absent
// when no valid frame header stands there.
struct FirstFrame {
  enum class State { NeedMore, Found, Absent };
  State state = State::NeedMore;
  std::size_t start = 0;
  std::size_t end = 0;
};
FirstFrame find_first_mp3_frame(std::span<const std::uint8_t> head);

// The whole length of the ID3v2 tag whose 10-byte header is at `header` (its footer
// included), or none when the header does not start with "ID3".
std::optional<std::uint64_t> id3v2_tag_length(const std::uint8_t* header);

// Where the audio of an in-memory file starts after its leading ID3v2 tags (at most 8); the
// end of the data when the tags claim more than there is.
std::size_t skip_id3v2_in_memory(std::span<const std::uint8_t> data);

}  // namespace corvantis::media_io::detail
