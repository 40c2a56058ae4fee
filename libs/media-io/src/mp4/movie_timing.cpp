/*
 * Reads timing fields from an MP4 movie box held in memory: the movie's timescale and duration,
 * and for each track its header duration, whether it is a sound track, its media timescale, and
 * its edit list. Most fields are kept as an offset with a width flag rather than as a value. A
 * track's timescale is read as a value, and so is each edit's rate. A malformed child box, a sound
 * track whose mdhd timescale cannot be read, or an edit list that does not fit makes the whole
 * read fail. A missing tkhd duration, or a missing movie duration, only leaves that optional
 * empty.
 */
#include "mp4/movie_timing.hpp"

#include <cstring>

namespace corvantis::media_io::detail {
namespace {

std::optional<Mp4BoxHeader> child(Mp4ByteView moov, const Mp4BoxHeader& parent, Mp4BoxType type) {
  auto found = find_child_box(moov, parent.payload_start(), parent.end, type);
  // find_child_box gives a nested optional; an empty value at either level gives none.
  if (!found || !*found) return std::nullopt;
  return **found;
}

// The field `v0_offset` or `v1_offset` bytes into the payload of the full box `box`.
std::optional<Mp4TimeField> field_of(Mp4ByteView moov, const Mp4BoxHeader& box,
                                     std::uint64_t v0_offset, std::uint64_t v1_offset) {
  const std::uint64_t at = box.payload_start();
  if (at + 4 > box.end) return std::nullopt;
  // A version byte of 1 selects the 64-bit layout, and any other version is read with the 32-bit
  // offsets.
  const bool wide = moov[at] == 1;
  const Mp4TimeField field{at + (wide ? v1_offset : v0_offset), wide};
  // Example: an mvhd timescale sits 12 bytes into the payload in version 0 and 20 bytes in version
  // 1, and the field must end inside the box.
  if (field.offset + (wide ? 8 : 4) > box.end) return std::nullopt;
  return field;
}

bool is_sound_track(Mp4ByteView moov, const Mp4BoxHeader& mdia) {
  const auto hdlr = child(moov, mdia, mp4_type("hdlr"));
  // The handler type sits at bytes 8 to 11 of the hdlr payload, so at least 12 payload bytes are
  // required.
  if (!hdlr || hdlr->payload_start() + 12 > hdlr->end) return false;
  return std::memcmp(moov.data() + hdlr->payload_start() + 8, "soun", 4) == 0;
}

// The entries of the edit list `elst`; none when they do not fit in it.
std::optional<std::vector<Mp4Edit>> edits_of(Mp4ByteView moov, const Mp4BoxHeader& elst) {
  const std::uint64_t body = elst.payload_start();
  // The version/flags word and the entry count take the first 8 bytes.
  if (body + 8 > elst.end) return std::nullopt;
  const bool wide = moov[body] == 1;
  // Each entry holds a segment duration, a media time and a 4-byte rate: 4+4+4 = 12 bytes in
  // version 0 and 8+8+4 = 20 in version 1.
  const std::uint64_t entry_bytes = wide ? 20 : 12;
  const std::uint64_t count = mp4_read_be32(moov, body + 4);
  // The count is checked by division so that a huge count cannot overflow, e.g. 40 bytes of
  // version 0 entries allow at most 3.
  if (count > (elst.end - body - 8) / entry_bytes) return std::nullopt;
  std::vector<Mp4Edit> edits;
  edits.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = body + 8 + i * entry_bytes;
    // The rate follows the two time fields and is taken as its raw 32 bits cast to a signed value.
    const std::uint64_t rate_at = entry + (wide ? 16 : 8);
    edits.push_back({{entry, wide},
                     {entry + (wide ? 8 : 4), wide},
                     static_cast<std::int32_t>(mp4_read_be32(moov, rate_at))});
  }
  return edits;
}

std::optional<Mp4TrackTiming> track_timing(Mp4ByteView moov, const Mp4BoxHeader& trak) {
  Mp4TrackTiming timing;
  if (const auto tkhd = child(moov, trak, mp4_type("tkhd"))) {
    // A missing or too-short tkhd leaves the duration empty without failing the track.
    timing.duration = field_of(moov, *tkhd, 20, 28);
  }
  const auto mdia = child(moov, trak, mp4_type("mdia"));
  if (mdia && is_sound_track(moov, *mdia)) {
    const auto mdhd = child(moov, *mdia, mp4_type("mdhd"));
    const auto scale = mdhd ? field_of(moov, *mdhd, 12, 20) : std::nullopt;
    if (!scale) return std::nullopt;
    timing.sound = true;
    // The media timescale is 4 bytes wide in both versions, so it is read directly at the field's
    // offset.
    timing.media_timescale = mp4_read_be32(moov, scale->offset);
  }
  const auto edts = child(moov, trak, mp4_type("edts"));
  const auto elst = edts ? child(moov, *edts, mp4_type("elst")) : std::nullopt;
  // A track without edts or elst keeps has_edit_list false and no edits.
  if (!elst) return timing;
  auto edits = edits_of(moov, *elst);
  if (!edits) return std::nullopt;
  timing.has_edit_list = true;
  timing.edits = std::move(*edits);
  return timing;
}

}  // namespace

// Returns the first sound track as a pointer into `tracks`, or null when there is none.
const Mp4TrackTiming* Mp4MovieTiming::sound_track() const {
  for (const Mp4TrackTiming& track : tracks) {
    if (track.sound) return &track;
  }
  return nullptr;
}

std::optional<Mp4MovieTiming> read_mp4_movie_timing(Mp4ByteView moov) {
  auto top = read_mp4_box_header(moov, 0, moov.size());
  if (!top) return std::nullopt;
  const auto mvhd = child(moov, *top, mp4_type("mvhd"));
  const auto scale = mvhd ? field_of(moov, *mvhd, 12, 20) : std::nullopt;
  if (!scale) return std::nullopt;
  // The movie timescale is 32 bits in both versions, so its width flag is false even in version 1.
  Mp4MovieTiming movie{Mp4TimeField{scale->offset, false}, field_of(moov, *mvhd, 16, 24), {}};
  for (std::uint64_t at = top->payload_start(); at + 8 <= top->end;) {
    auto trak = read_mp4_box_header(moov, at, top->end);
    // Requiring each child to end past `at` guarantees the walk makes progress.
    if (!trak || trak->end <= at) return std::nullopt;
    at = trak->end;
    // Children other than trak are skipped, but they must still have a readable header.
    if (trak->box_type != mp4_type("trak")) continue;
    auto track = track_timing(moov, *trak);
    if (!track) return std::nullopt;
    movie.tracks.push_back(std::move(*track));
  }
  return movie;
}

}  // namespace corvantis::media_io::detail
