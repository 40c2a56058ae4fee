#pragma once

// Private to the media module: where the first MPEG audio frame of an MP3 file lies.

#include <cstddef>
#include <cstdint>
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

}  // namespace corvantis::media_io::detail
