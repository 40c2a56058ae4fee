/*
 * Rewrites the timing fields of an MP4 movie box so the sound track's single edit skips the
 * encoder's lead-in and lasts a given number of frames, with every duration moved to a timescale
 * equal to the sample rate. state_sound_timing works on an in-memory moov and collects every field
 * write as a Change. It checks that each value fits its field before making any write.
 * state_mp4_sound_timing reads the file's moov with locate_moov, applies those changes, and writes
 * the same number of bytes back at the moov's offset.
 */
#include "mp4/sound_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "mp4/movie_timing.hpp"
#include "mp4/mp4_meta.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {
namespace {

tl::unexpected<MediaIoError> no_edit() {
  return tl::make_unexpected(
      MediaIoError::unsupported("The encoded M4A has no edit list to state its encoder delay in"));
}

// The writes of the new timing, checked before any is made.
struct Change {
  Mp4TimeField field;
  std::uint64_t value;
};

}  // namespace

Result<void> state_sound_timing(std::span<std::uint8_t> moov, std::uint64_t lead_in_frames,
                                std::uint64_t edit_frames, std::uint32_t sample_rate) {
  const auto movie = read_mp4_movie_timing(moov);
  // A movie without timing reads as scale 0, which the next check rejects, as it does a zero
  // sample rate.
  const std::uint64_t old_scale = movie ? movie->timescale.read(moov) : 0;
  if (!movie || !movie->duration || old_scale == 0 || sample_rate == 0) return no_edit();
  const Mp4TrackTiming* sound = movie->sound_track();
  if (sound == nullptr || sound->edits.size() != 1 || sound->media_timescale == 0) {
    return no_edit();
  }
  const Mp4TimeField& media_time_field = sound->edits.front().media_time;
  const std::uint64_t media_time = media_time_field.read(moov);
  // The lead-in is converted from sample frames into the track's media timescale and added to
  // where the edit already started.
  const std::uint64_t media_time_now =
      media_time + rescaled_time(lead_in_frames, sound->media_timescale, sample_rate);
  if (!media_time_field.fits(media_time) || !media_time_field.fits(media_time_now)) {
    return no_edit();  // all ones: an empty edit, not one of the media
  }
  // The movie timescale becomes the sample rate, so the durations below are given in frames at
  // that rate.
  std::vector<Change> changes{{movie->timescale, sample_rate}, {media_time_field, media_time_now}};
  std::uint64_t longest = 0;
  for (const Mp4TrackTiming& track : movie->tracks) {
    if (!track.duration) return no_edit();
    const bool is_sound = &track == sound;
    const std::uint64_t duration =
        is_sound ? edit_frames : rescaled_time(track.duration->read(moov), sample_rate, old_scale);
    changes.push_back({*track.duration, duration});
    longest = std::max(longest, duration);
    for (const Mp4Edit& edit : track.edits) {
      changes.push_back({edit.duration, is_sound ? edit_frames
                                                 : rescaled_time(edit.duration.read(moov),
                                                                 sample_rate, old_scale)});
    }
  }
  // The movie lasts as long as its longest track after the change.
  changes.push_back({*movie->duration, longest});
  // Every value is checked before the first write, so a failure leaves `moov` untouched.
  for (const Change& change : changes) {
    if (!change.field.fits(change.value)) return no_edit();
  }
  for (const Change& change : changes) change.field.write(moov, change.value);
  return {};
}

Result<void> state_mp4_sound_timing(const std::filesystem::path& path, std::uint64_t lead_in_frames,
                                    std::uint64_t edit_frames, std::uint32_t sample_rate) {
  auto moov = locate_moov(path, true);
  if (!moov) return tl::make_unexpected(std::move(moov.error()));
  if (!*moov) return no_edit();
  Mp4Bytes& bytes = (*moov)->bytes;
  if (auto stated = state_sound_timing(bytes, lead_in_frames, edit_frames, sample_rate); !stated) {
    return stated;
  }
  // Opened without O_TRUNC, so only the moov's bytes are overwritten in place; the moov keeps its
  // size, so no chunk offset moves.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>((*moov)->start + written));
    // An interrupted write is retried, and a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
    written += static_cast<std::size_t>(n);
  }
  // The close's own result is checked, so an error on close is reported instead of being lost.
  if (auto error = fd.close_checked()) return tl::make_unexpected(MediaIoError::io(error));
  return {};
}

}  // namespace corvantis::media_io::detail
