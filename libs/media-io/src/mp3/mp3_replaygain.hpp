#pragma once

// Private to the media module: an MP3 file written without the items that name its level (its
// ReplayGain items and the like), its audio frames as they are.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvantis::media_io::detail {

// The file as three pieces to write one after the other: `head` in place of its leading ID3v2
// tags, its bytes from `audio_begin` to `audio_end`, and `tail` in place of the rest (an APE
// tag, an ID3v1 tag). The level items are left out of the tags (see
// id3v2_tag_without_level_items and ape_tag_without_level_items), a tag that cannot be read
// staying as it is; of the audio, only the ReplayGain fields of the header frame's LAME
// extension change, cleared in `file` itself (see clear_lame_level_fields).
struct Mp3Pieces {
  std::vector<std::uint8_t> head;
  std::size_t audio_begin = 0;
  std::size_t audio_end = 0;
  std::vector<std::uint8_t> tail;
};

Mp3Pieces mp3_pieces_without_level_items(std::span<std::uint8_t> file);

}  // namespace corvantis::media_io::detail
