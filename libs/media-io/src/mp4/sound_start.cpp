#include "mp4/sound_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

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

// A full box's field that is 32-bit in version 0 and 64-bit in version 1, `v0_offset` or
// `v1_offset` bytes into its payload (the version byte first).
struct VersionedField {
  std::uint64_t offset = 0;
  bool wide = false;
};

std::optional<VersionedField> versioned_field(Mp4ByteView moov, const Mp4BoxHeader& box,
                                              std::uint64_t v0_offset, std::uint64_t v1_offset) {
  const std::uint64_t at = box.payload_start();
  if (at + 4 > box.end) return std::nullopt;
  const bool wide = moov[at] == 1;
  const VersionedField field{at + (wide ? v1_offset : v0_offset), wide};
  if (field.offset + (wide ? 8 : 4) > box.end) return std::nullopt;
  return field;
}

std::uint64_t read_field(Mp4ByteView moov, const VersionedField& field) {
  return field.wide ? mp4_read_be64(moov, field.offset) : mp4_read_be32(moov, field.offset);
}

void write_field(std::span<std::uint8_t> moov, const VersionedField& field, std::uint64_t value) {
  if (field.wide) {
    mp4_write_be64(moov, field.offset, value);
  } else {
    mp4_write_be32(moov, field.offset, static_cast<std::uint32_t>(value));
  }
}

// `frames` of `sample_rate` in units of 1/`timescale` s, rounded.
std::uint64_t in_timescale(std::uint64_t frames, std::uint32_t sample_rate,
                           std::uint32_t timescale) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(frames) * timescale / sample_rate));
}

bool is_sound_track(Mp4ByteView moov, const Mp4BoxHeader& mdia) {
  const auto hdlr = child(moov, mdia, mp4_type("hdlr"));
  if (!hdlr || hdlr->payload_start() + 12 > hdlr->end) return false;
  return std::memcmp(moov.data() + hdlr->payload_start() + 8, "soun", 4) == 0;
}

// The fields of the first sound track that say where its sound starts and how long it lasts.
struct SoundTiming {
  VersionedField movie_duration;  // mvhd
  std::uint32_t movie_timescale = 0;
  VersionedField track_duration;  // tkhd
  std::uint32_t media_timescale = 0;
  VersionedField edit_duration;  // elst's one entry
  VersionedField edit_media_time;
};

std::optional<SoundTiming> sound_timing(Mp4ByteView moov) {
  auto top = read_mp4_box_header(moov, 0, moov.size());
  if (!top) return std::nullopt;
  const auto mvhd = child(moov, *top, mp4_type("mvhd"));
  if (!mvhd) return std::nullopt;
  SoundTiming timing;
  const auto movie_scale = versioned_field(moov, *mvhd, 12, 20);
  const auto movie_duration = versioned_field(moov, *mvhd, 16, 24);
  if (!movie_scale || !movie_duration) return std::nullopt;
  timing.movie_timescale = mp4_read_be32(moov, movie_scale->offset);
  timing.movie_duration = *movie_duration;
  for (std::uint64_t at = top->payload_start(); at + 8 <= top->end;) {
    auto trak = read_mp4_box_header(moov, at, top->end);
    if (!trak || trak->end <= at) return std::nullopt;
    at = trak->end;
    if (trak->box_type != mp4_type("trak")) continue;
    const auto mdia = child(moov, *trak, mp4_type("mdia"));
    if (!mdia || !is_sound_track(moov, *mdia)) continue;
    const auto tkhd = child(moov, *trak, mp4_type("tkhd"));
    const auto mdhd = child(moov, *mdia, mp4_type("mdhd"));
    const auto edts = child(moov, *trak, mp4_type("edts"));
    if (!tkhd || !mdhd || !edts) return std::nullopt;
    const auto elst = child(moov, *edts, mp4_type("elst"));
    if (!elst) return std::nullopt;
    const Mp4BoxHeader edit_list = *elst;
    const auto track_duration = versioned_field(moov, *tkhd, 20, 28);
    const auto media_scale = versioned_field(moov, *mdhd, 12, 20);
    const std::uint64_t body = edit_list.payload_start();
    if (!track_duration || !media_scale || body + 8 > edit_list.end ||
        mp4_read_be32(moov, body + 4) != 1) {
      return std::nullopt;
    }
    const bool wide = moov[body] == 1;
    if (body + 8 + (wide ? 20 : 12) > edit_list.end) return std::nullopt;
    timing.track_duration = *track_duration;
    timing.media_timescale = mp4_read_be32(moov, media_scale->offset);
    timing.edit_duration = {body + 8, wide};
    timing.edit_media_time = {body + (wide ? 16 : 12), wide};
    return timing;
  }
  return std::nullopt;
}

}  // namespace

Result<void> delay_sound_start(std::span<std::uint8_t> moov, std::uint64_t frames,
                               std::uint32_t sample_rate) {
  const auto timing = sound_timing(moov);
  if (!timing || timing->movie_timescale == 0 || timing->media_timescale == 0 || sample_rate == 0) {
    return no_edit();
  }
  const std::uint64_t edit_duration = read_field(moov, timing->edit_duration);
  const std::uint64_t media_time = read_field(moov, timing->edit_media_time);
  const std::uint64_t movie_shift = in_timescale(frames, sample_rate, timing->movie_timescale);
  const std::uint64_t media_shift = in_timescale(frames, sample_rate, timing->media_timescale);
  const std::uint64_t most_media_time = timing->edit_media_time.wide
                                            ? std::numeric_limits<std::int64_t>::max()
                                            : std::numeric_limits<std::int32_t>::max();
  // A media time of -1 (all ones) is an empty edit, not one of the media.
  if (media_time > most_media_time || media_time + media_shift > most_media_time ||
      edit_duration < movie_shift) {
    return no_edit();
  }
  write_field(moov, timing->edit_media_time, media_time + media_shift);
  write_field(moov, timing->edit_duration, edit_duration - movie_shift);
  for (const VersionedField& duration : {timing->track_duration, timing->movie_duration}) {
    if (read_field(moov, duration) == edit_duration) {
      write_field(moov, duration, edit_duration - movie_shift);
    }
  }
  return {};
}

Result<void> delay_mp4_sound_start(const std::filesystem::path& path, std::uint64_t frames,
                                   std::uint32_t sample_rate) {
  auto moov = locate_moov(path, true);
  if (!moov) return tl::make_unexpected(std::move(moov.error()));
  if (!*moov) return no_edit();
  Mp4Bytes& bytes = (*moov)->bytes;
  if (auto delayed = delay_sound_start(bytes, frames, sample_rate); !delayed) return delayed;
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
