#include "corvantis/media_io/heard_frames.hpp"

#include <algorithm>

#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/playable_range.hpp"

namespace corvantis::media_io {

std::uint64_t PlayableRange::frames_kept(std::uint64_t decoded_frames) const {
  const std::uint64_t end = std::min(decoded_frames, end_frame.value_or(decoded_frames));
  if (end <= first_frame) return 0;
  const std::uint64_t kept_gap_begin = std::clamp(gap_begin, first_frame, end);
  const std::uint64_t kept_gap_end = std::clamp(gap_end, kept_gap_begin, end);
  return end - first_frame - (kept_gap_end - kept_gap_begin);
}

std::optional<PlayableRange> read_playable_range(const std::filesystem::path& path,
                                                 const OpenedAudio& audio) {
  switch (codec_id(audio)) {
    case AV_CODEC_ID_MP3:
      return detail::source_playable_range(path, true, audio.sample_rate);
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
      return detail::source_playable_range(path, false, audio.sample_rate);
    default:
      return std::nullopt;
  }
}

std::uint64_t heard_frames(const std::optional<PlayableRange>& range,
                           std::uint64_t decoded_frames) {
  return range ? range->frames_kept(decoded_frames) : decoded_frames;
}

}  // namespace corvantis::media_io
