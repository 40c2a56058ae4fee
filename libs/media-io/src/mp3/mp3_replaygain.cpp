/*
 * Splits an MP3 file held in memory into a rewritten head, an untouched audio span and a rewritten
 * tail, so that the file can be written back without its level items. Each leading ID3v2 tag is
 * rewritten, or copied as it is when it cannot be rewritten. The first frame's LAME fields are
 * cleared inside `file` itself, so the caller must write the audio span from that same buffer. A
 * tail is built only when an APE tag is found, which may sit before an ID3v1 tag.
 */
#include "mp3/mp3_replaygain.hpp"

#include <algorithm>
#include <cstring>

#include "mp3/lame_gain_fields.hpp"
#include "mp3/mp3_frames.hpp"
#include "tags/ape_replaygain.hpp"
#include "tags/id3v2_replaygain.hpp"

namespace corvantis::media_io::detail {
namespace {

constexpr std::size_t kId3v1Bytes = 128;

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The leading ID3v2 tags of `tags` (the bytes before the audio), each without its level items.
std::vector<std::uint8_t> head_without_level_items(std::span<const std::uint8_t> tags) {
  std::vector<std::uint8_t> head;
  std::size_t at = 0;
  // The walk goes on while a 10-byte ID3v2 header still fits; once a header is not accepted,
  // everything left is copied unchanged after the loop.
  while (tags.size() - at >= 10) {
    const auto length = id3v2_tag_length(tags.data() + at);
    if (!length) break;
    // A tag claiming more bytes than remain is cut to what remains, e.g. a length of 500 with 300
    // bytes left takes 300.
    const auto tag = tags.subspan(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(*length, tags.size() - at)));
    const auto rewritten = id3v2_tag_without_level_items(std::as_bytes(tag));
    if (rewritten) {
      append(head, {reinterpret_cast<const std::uint8_t*>(rewritten->data()), rewritten->size()});
    } else {
      append(head, tag);
    }
    at += tag.size();
  }
  append(head, tags.subspan(at));
  return head;
}

}  // namespace

Mp3Pieces mp3_pieces_without_level_items(std::span<std::uint8_t> file) {
  Mp3Pieces pieces;
  pieces.audio_begin = skip_id3v2_in_memory(file);
  pieces.head = head_without_level_items(file.first(pieces.audio_begin));
  const FirstFrame first = find_first_mp3_frame(file);
  // The LAME fields are cleared only when a first frame was found and ends inside the file.
  if (first.state == FirstFrame::State::Found && first.end <= file.size()) {
    clear_lame_level_fields(file.subspan(first.start, first.end - first.start));
  }

  // The ID3v1 probe must lie past the leading tags: with audio_begin 200 in a 300-byte file only
  // 100 bytes follow, so no ID3v1 tag is assumed.
  const bool has_id3v1 = file.size() - pieces.audio_begin >= kId3v1Bytes &&
                         std::memcmp(file.data() + file.size() - kId3v1Bytes, "TAG", 3) == 0;
  const std::size_t id3v1_start = has_id3v1 ? file.size() - kId3v1Bytes : file.size();
  const auto ape_start = ape_tag_start(file, id3v1_start, pieces.audio_begin);
  // Without an APE tag the audio runs to the file's end, so a lone ID3v1 tag stays inside the
  // audio span and the tail stays empty.
  pieces.audio_end = ape_start.value_or(file.size());
  if (ape_start) {
    const auto ape = file.subspan(*ape_start, id3v1_start - *ape_start);
    const auto rewritten = ape_tag_without_level_items(ape);
    append(pieces.tail, rewritten ? std::span<const std::uint8_t>(*rewritten) : ape);
    // The ID3v1 bytes follow unchanged; this span is empty when there is no ID3v1 tag.
    append(pieces.tail, file.subspan(id3v1_start));
  }
  return pieces;
}

}  // namespace corvantis::media_io::detail
