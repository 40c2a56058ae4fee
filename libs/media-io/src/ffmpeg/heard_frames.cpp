#include "corvantis/media_io/heard_frames.hpp"

#include <algorithm>
#include <limits>

#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/playable_range.hpp"

namespace corvantis::media_io {

PlayableRange PlayableRange::between(std::uint64_t first, std::optional<std::uint64_t> end,
                                     std::uint64_t gap_begin, std::uint64_t gap_end) {
  PlayableRange range;
  const auto add = [&range, end](std::uint64_t begin, std::optional<std::uint64_t> until) {
    if (end && (!until || *until > *end)) until = end;
    if (until && *until <= begin) return;
    range.pieces.push_back({begin, until, 0});
  };
  if (gap_begin >= gap_end || gap_end <= first) {
    add(first, end);
  } else {
    if (gap_begin > first) add(first, gap_begin);
    add(gap_end, end);
  }
  // A range that keeps nothing still says where it starts.
  if (range.pieces.empty()) range.pieces.push_back({first, first, 0});
  return range;
}

std::uint64_t PlayableRange::first_frame() const {
  for (const PlayedPiece& piece : pieces) {
    if (!piece.pause()) return piece.begin;
  }
  return 0;
}

std::uint64_t PlayableRange::heard_frames(std::uint64_t decoded_frames) const {
  if (decoded_frames <= first_frame()) return 0;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t heard = 0;
  const auto add = [&heard](std::uint64_t frames) {
    heard = frames > kMost - heard ? kMost : heard + frames;
  };
  for (const PlayedPiece& piece : pieces) {
    if (piece.pause()) {
      add(piece.silence_frames);
      continue;
    }
    const std::uint64_t end = std::min(decoded_frames, piece.end.value_or(decoded_frames));
    if (end > piece.begin) add(end - piece.begin);
  }
  return heard;
}

std::uint64_t heard_frames(const std::optional<PlayableRange>& range,
                           std::uint64_t decoded_frames) {
  return range ? range->heard_frames(decoded_frames) : decoded_frames;
}

Result<std::optional<PlayableRange>> read_playable_range(const std::filesystem::path& path,
                                                         const OpenedAudio& audio) {
  switch (container_kind(audio)) {
    case ContainerKind::Mp4:
      return detail::mp4_file_range(path, audio.sample_rate);
    case ContainerKind::MpegAudio:
      return detail::mp3_file_range(path);
    default:
      return std::optional<PlayableRange>{};
  }
}

}  // namespace corvantis::media_io
