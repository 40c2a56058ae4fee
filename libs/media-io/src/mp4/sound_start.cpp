#include "mp4/sound_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "mp4/mp4_meta.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {
namespace {

tl::unexpected<MediaIoError> no_edit() {
  return tl::make_unexpected(
      MediaIoError::unsupported("The encoded M4A has no edit list to state its encoder delay in"));
}

std::optional<Mp4BoxHeader> child(Mp4ByteView moov, const Mp4BoxHeader& parent, Mp4BoxType type) {
  auto found = find_child_box(moov, parent.payload_start(), parent.end, type);
  if (!found || !*found) return std::nullopt;
  return **found;
}

// A field of a full box that is 32-bit in version 0 and 64-bit in version 1.
struct Field {
  std::uint64_t offset = 0;
  bool wide = false;

  std::uint64_t read(Mp4ByteView moov) const {
    return wide ? mp4_read_be64(moov, offset) : mp4_read_be32(moov, offset);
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

// The field `v0_offset` or `v1_offset` bytes into the payload of the full box `box`.
std::optional<Field> field_of(Mp4ByteView moov, const Mp4BoxHeader& box, std::uint64_t v0_offset,
                              std::uint64_t v1_offset) {
  const std::uint64_t at = box.payload_start();
  if (at + 4 > box.end) return std::nullopt;
  const bool wide = moov[at] == 1;
  const Field field{at + (wide ? v1_offset : v0_offset), wide};
  if (field.offset + (wide ? 8 : 4) > box.end) return std::nullopt;
  return field;
}

bool is_sound_track(Mp4ByteView moov, const Mp4BoxHeader& mdia) {
  const auto hdlr = child(moov, mdia, mp4_type("hdlr"));
  if (!hdlr || hdlr->payload_start() + 12 > hdlr->end) return false;
  return std::memcmp(moov.data() + hdlr->payload_start() + 8, "soun", 4) == 0;
}

// One track's fields in the movie's timescale, and for the sound track its one edit.
struct TrackTiming {
  Field duration;                   // tkhd
  std::vector<Field> edit_lengths;  // each elst entry's segment duration
  bool sound = false;
  std::uint32_t media_timescale = 0;
  std::optional<Field> media_time;  // the sound track's one edit
};

std::optional<TrackTiming> track_timing(Mp4ByteView moov, const Mp4BoxHeader& trak) {
  const auto tkhd = child(moov, trak, mp4_type("tkhd"));
  if (!tkhd) return std::nullopt;
  const auto duration = field_of(moov, *tkhd, 20, 28);
  if (!duration) return std::nullopt;
  TrackTiming timing{*duration, {}, false, 0, std::nullopt};
  const auto mdia = child(moov, trak, mp4_type("mdia"));
  const auto mdhd = mdia ? child(moov, *mdia, mp4_type("mdhd")) : std::nullopt;
  if (mdia && mdhd && is_sound_track(moov, *mdia)) {
    const auto scale = field_of(moov, *mdhd, 12, 20);
    if (!scale) return std::nullopt;
    timing.sound = true;
    timing.media_timescale = mp4_read_be32(moov, scale->offset);
  }
  const auto edts = child(moov, trak, mp4_type("edts"));
  if (!edts) return timing;
  const auto elst = child(moov, *edts, mp4_type("elst"));
  if (!elst) return timing;
  const Mp4BoxHeader edits = *elst;
  const std::uint64_t body = edits.payload_start();
  if (body + 8 > edits.end) return std::nullopt;
  const bool wide = moov[body] == 1;
  const std::uint64_t entry_bytes = wide ? 20 : 12;
  const std::uint64_t count = mp4_read_be32(moov, body + 4);
  if (count > (edits.end - body - 8) / entry_bytes) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    timing.edit_lengths.push_back({body + 8 + i * entry_bytes, wide});
  }
  if (timing.sound && count == 1) timing.media_time = Field{body + 8 + (wide ? 8 : 4), wide};
  return timing;
}

struct MovieTiming {
  Field timescale;  // always 32-bit
  Field duration;
  std::vector<TrackTiming> tracks;
};

std::optional<MovieTiming> movie_timing(Mp4ByteView moov) {
  auto top = read_mp4_box_header(moov, 0, moov.size());
  if (!top) return std::nullopt;
  const auto mvhd = child(moov, *top, mp4_type("mvhd"));
  if (!mvhd) return std::nullopt;
  const auto scale = field_of(moov, *mvhd, 12, 20);
  const auto duration = field_of(moov, *mvhd, 16, 24);
  if (!scale || !duration) return std::nullopt;
  MovieTiming movie{Field{scale->offset, false}, *duration, {}};
  for (std::uint64_t at = top->payload_start(); at + 8 <= top->end;) {
    auto trak = read_mp4_box_header(moov, at, top->end);
    if (!trak || trak->end <= at) return std::nullopt;
    at = trak->end;
    if (trak->box_type != mp4_type("trak")) continue;
    auto track = track_timing(moov, *trak);
    if (!track) return std::nullopt;
    movie.tracks.push_back(std::move(*track));
  }
  return movie;
}

// `value` in units of 1/`from` s as a count of 1/`to` s, rounded.
std::uint64_t rescaled(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(value) * to / static_cast<long double>(from)));
}

// The writes of the new timing, checked before any is made.
struct Change {
  Field field;
  std::uint64_t value;
};

}  // namespace

Result<void> state_sound_timing(std::span<std::uint8_t> moov, std::uint64_t lead_in_frames,
                                std::uint64_t heard_frames, std::uint32_t sample_rate) {
  const auto movie = movie_timing(moov);
  const std::uint64_t old_scale = movie ? movie->timescale.read(moov) : 0;
  if (!movie || old_scale == 0 || sample_rate == 0) return no_edit();
  const TrackTiming* sound = nullptr;
  for (const TrackTiming& track : movie->tracks) {
    if (track.sound && sound == nullptr) sound = &track;
  }
  if (sound == nullptr || !sound->media_time || sound->media_timescale == 0) return no_edit();
  const std::uint64_t media_time = sound->media_time->read(moov);
  const std::uint64_t media_time_now =
      media_time + rescaled(lead_in_frames, sound->media_timescale, sample_rate);
  if (!sound->media_time->fits(media_time) || !sound->media_time->fits(media_time_now)) {
    return no_edit();  // all ones: an empty edit, not one of the media
  }
  std::vector<Change> changes{{movie->timescale, sample_rate},
                              {*sound->media_time, media_time_now}};
  std::uint64_t longest = 0;
  for (const TrackTiming& track : movie->tracks) {
    const bool is_sound = &track == sound;
    const std::uint64_t duration =
        is_sound ? heard_frames : rescaled(track.duration.read(moov), sample_rate, old_scale);
    changes.push_back({track.duration, duration});
    longest = std::max(longest, duration);
    for (const Field& edit : track.edit_lengths) {
      changes.push_back(
          {edit, is_sound ? heard_frames : rescaled(edit.read(moov), sample_rate, old_scale)});
    }
  }
  changes.push_back({movie->duration, longest});
  for (const Change& change : changes) {
    if (!change.field.fits(change.value)) return no_edit();
  }
  for (const Change& change : changes) change.field.write(moov, change.value);
  return {};
}

Result<void> state_mp4_sound_timing(const std::filesystem::path& path, std::uint64_t lead_in_frames,
                                    std::uint64_t heard_frames, std::uint32_t sample_rate) {
  auto moov = locate_moov(path, true);
  if (!moov) return tl::make_unexpected(std::move(moov.error()));
  if (!*moov) return no_edit();
  Mp4Bytes& bytes = (*moov)->bytes;
  if (auto stated = state_sound_timing(bytes, lead_in_frames, heard_frames, sample_rate); !stated) {
    return stated;
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>((*moov)->start + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
    written += static_cast<std::size_t>(n);
  }
  if (auto error = fd.close_checked()) return tl::make_unexpected(MediaIoError::io(error));
  return {};
}

}  // namespace corvantis::media_io::detail
