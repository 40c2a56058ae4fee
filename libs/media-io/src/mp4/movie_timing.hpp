#pragma once

// The timing an MP4's movie box states, read in one place for both sides: the movie's timescale
// and length, and for each track its length, whether it is the sound, its media's timescale and
// the edits of its edit list. A source's heard part is read from it; an output's encoder delay
// is written through the same fields.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::detail {

// A field of a full box that is 32-bit in version 0 and 64-bit in version 1.
struct Mp4TimeField {
  std::uint64_t offset = 0;
  bool wide = false;

  std::uint64_t read(Mp4ByteView moov) const {
    return wide ? mp4_read_be64(moov, offset) : mp4_read_be32(moov, offset);
  }
  // The field read as a signed media time (an empty edit's is all ones: -1).
  std::int64_t read_signed(Mp4ByteView moov) const {
    return wide ? static_cast<std::int64_t>(mp4_read_be64(moov, offset))
                : std::int64_t{static_cast<std::int32_t>(mp4_read_be32(moov, offset))};
  }
  bool fits(std::uint64_t value) const {
    return wide ? value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                : value <= std::numeric_limits<std::uint32_t>::max();
  }
  void write(std::span<std::uint8_t> moov, std::uint64_t value) const {
    if (wide) {
      mp4_write_be64(moov, offset, value);
    } else {
      mp4_write_be32(moov, offset, static_cast<std::uint32_t>(value));
    }
  }
};

// `value` in units of 1/`from` s as a count of 1/`to` s, rounded to the nearest (halves away
// from zero); saturating at 2^62. The one conversion between the movie's, the media's and the
// sample rate's time units, read or written.
inline std::uint64_t rescaled_time(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  const long double scaled = static_cast<long double>(value) * to / static_cast<long double>(from);
  constexpr auto kMost = static_cast<long double>(std::uint64_t{1} << 62);
  if (scaled >= kMost) return std::uint64_t{1} << 62;
  return static_cast<std::uint64_t>(std::llround(scaled));
}

// The media time of an empty edit: a pause, no media.
inline constexpr std::int64_t kMp4EmptyEdit = -1;
// A media rate of 1 in the 16.16 fixed point of an edit.
inline constexpr std::int32_t kMp4NormalRate = 0x10000;

// One entry of an edit list.
struct Mp4Edit {
  Mp4TimeField duration;    // in the movie's timescale
  Mp4TimeField media_time;  // in the media's timescale; kMp4EmptyEdit for a pause
  std::int32_t rate = kMp4NormalRate;
};

struct Mp4TrackTiming {
  std::optional<Mp4TimeField> duration;  // the track header's, in the movie's timescale
  bool sound = false;
  std::uint32_t media_timescale = 0;  // of a sound track
  bool has_edit_list = false;
  std::vector<Mp4Edit> edits;
};

struct Mp4MovieTiming {
  Mp4TimeField timescale;  // always 32-bit
  std::optional<Mp4TimeField> duration;
  std::vector<Mp4TrackTiming> tracks;

  // The first sound track; null when there is none.
  const Mp4TrackTiming* sound_track() const;
};

// The timing of the whole "moov" box `moov`; none when its movie header, a track's edit list or
// a sound track's media header cannot be read.
std::optional<Mp4MovieTiming> read_mp4_movie_timing(Mp4ByteView moov);

}  // namespace corvantis::media_io::detail
