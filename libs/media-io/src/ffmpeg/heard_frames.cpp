/*
 * Works out which decoded frames a listener hears, from a PlayableRange of pieces that are either
 * spans [begin, end) of frame positions or pauses of silence. Ranges are read from MP4 and MPEG
 * audio files only. `HeardStream` cuts decoded blocks as they arrive, keeping the frame position
 * and the current piece, so blocks must be added in order and followed by `finish`.
 */
#include "corvantis/media_io/heard_frames.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/playable_range.hpp"

namespace corvantis::media_io {

// Pieces are clamped to `end`; a gap that is empty or ends at or before `first` is ignored.
// Example: first 100, end 1000, gap [300, 400) gives [100, 300) and [400, 1000).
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

// Pauses are passed over; a range made only of pauses starts at 0.
std::uint64_t PlayableRange::first_frame() const {
  for (const PlayedPiece& piece : pieces) {
    if (!piece.pause()) return piece.begin;
  }
  return 0;
}

std::uint64_t PlayableRange::heard_frames(std::uint64_t decoded_frames) const {
  // Nothing decoded past the first kept frame counts as nothing heard, pauses included.
  if (decoded_frames <= first_frame()) return 0;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t heard = 0;
  const auto add = [&heard](std::uint64_t frames) {
    // Saturating addition: the count stops at the largest uint64 value instead of wrapping.
    heard = frames > kMost - heard ? kMost : heard + frames;
  };
  for (const PlayedPiece& piece : pieces) {
    if (piece.pause()) {
      add(piece.silence_frames);
      continue;
    }
    // An open-ended piece runs to `decoded_frames`. Example: pieces [100, 300) and [400, open)
    // with 500 decoded give 200 + 100 = 300.
    const std::uint64_t end = std::min(decoded_frames, piece.end.value_or(decoded_frames));
    if (end > piece.begin) add(end - piece.begin);
  }
  return heard;
}

std::uint64_t heard_frames(const std::optional<PlayableRange>& range,
                           std::uint64_t decoded_frames) {
  // Without a range every decoded frame is heard.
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

Result<std::optional<PlayableRange>> read_edited_range(const std::filesystem::path& path,
                                                       const OpenedAudio& audio) {
  // Only MP4 edit lists count as edits here; MPEG audio trimming is left out.
  if (container_kind(audio) != ContainerKind::Mp4) return std::optional<PlayableRange>{};
  return read_playable_range(path, audio);
}

HeardStream::HeardStream(std::optional<PlayableRange> range, std::uint16_t channels)
    : range_(std::move(range)), channels_(channels) {}

// Positions are in frames, block.size() / channels_; with zero channels every block is ignored.
void HeardStream::add(std::span<const float> block, const Take& take) {
  if (channels_ == 0) return;
  const std::uint64_t start = position_;
  const std::uint64_t end = start + block.size() / channels_;
  position_ = end;
  if (!range_) {
    heard_any_ = heard_any_ || end > start;
    take({block, 0});
    return;
  }
  const std::vector<PlayedPiece>& pieces = range_->pieces;
  while (piece_ < pieces.size()) {
    const PlayedPiece& piece = pieces[piece_];
    if (piece.pause()) {
      // A pause is emitted once the piece before it has ended, ahead of any later samples.
      take({{}, piece.silence_frames});
      ++piece_;
      continue;
    }
    const std::uint64_t piece_end = piece.end.value_or(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t from = std::max(piece.begin, start);
    const std::uint64_t to = std::min(piece_end, end);
    if (from < to) {
      heard_any_ = true;
      take({block.subspan((from - start) * channels_, (to - from) * channels_), 0});
    }
    if (piece_end > end) return;  // the piece goes on in the blocks to come
    // The piece ended within or before this block (nothing is taken when it lies wholly before
    // it), so the next piece is tried on the same block.
    ++piece_;
  }
}

void HeardStream::finish(const Take& take) {
  // Trailing pauses are emitted only when some samples were heard, and never without a range.
  if (!range_ || !heard_any_) return;
  for (; piece_ < range_->pieces.size(); ++piece_) {
    const PlayedPiece& piece = range_->pieces[piece_];
    if (piece.pause()) take({{}, piece.silence_frames});
  }
}

}  // namespace corvantis::media_io
