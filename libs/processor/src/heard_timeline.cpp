/*
 * Maps an MP4 track's decoded frames to the frames heard through its edit list. of turns each
 * played piece into a run of decoded frames clipped to the decode, and each pause into silence
 * capped at kMostPauseSeconds. gather copies the runs out in play order. scatter writes a limited
 * copy back where each run was decoded and zeroes the rest, so both must use the same timeline.
 */
#include "heard_timeline.hpp"

#include <algorithm>

namespace corvantis::processor::detail {
namespace {

// True when `range` plays the decoded frames as one run less what a codec puts at its ends.
bool one_run(const media_io::PlayableRange& range, std::uint64_t decoded_frames) {
  if (range.pieces.size() != 1 || range.pieces.front().pause()) return false;
  const media_io::PlayedPiece& piece = range.pieces.front();
  // For example, with 100,000 decoded frames, a piece from 1,024 to 98,000 leaves 1,024 and 2,000
  // unheard frames at its ends, both under 4,096, so it counts as one run.
  const std::uint64_t end = std::min(piece.end.value_or(decoded_frames), decoded_frames);
  return piece.begin < HeardTimeline::kMostUnheardEndFrames &&
         decoded_frames - std::min(end, decoded_frames) < HeardTimeline::kMostUnheardEndFrames;
}

}  // namespace

std::optional<HeardTimeline> HeardTimeline::of(const media_io::TrackInfo& info,
                                               std::uint16_t channels, std::uint32_t sample_rate,
                                               std::uint64_t decoded_frames) {
  const std::optional<media_io::PlayableRange>& range = info.playable_range;
  if (info.container != media_io::ContainerKind::Mp4 || !range || channels == 0 ||
      one_run(*range, decoded_frames)) {
    return std::nullopt;
  }
  HeardTimeline timeline;
  timeline.channels_ = channels;
  // At 44,100 Hz a pause is capped at 441,000 frames.
  const std::uint64_t most_pause = kMostPauseSeconds * sample_rate;
  for (const media_io::PlayedPiece& piece : range->pieces) {
    if (piece.pause()) {
      timeline.runs_.push_back({0, 0, std::min(piece.silence_frames, most_pause)});
      continue;
    }
    const std::uint64_t end = std::min(piece.end.value_or(decoded_frames), decoded_frames);
    if (piece.begin < end) timeline.runs_.push_back({piece.begin, end, 0});
  }
  return timeline;
}

void HeardTimeline::gather(std::span<const float> track, std::vector<float>& heard) const {
  heard.clear();
  for (const Run& run : runs_) {
    if (run.silence > 0) {
      heard.insert(heard.end(), static_cast<std::size_t>(run.silence) * channels_, 0.0f);
      continue;
    }
    const auto from = track.begin() + static_cast<std::ptrdiff_t>(run.begin * channels_);
    heard.insert(heard.end(), from,
                 from + static_cast<std::ptrdiff_t>((run.end - run.begin) * channels_));
  }
}

void HeardTimeline::scatter(std::span<const float> heard, std::span<float> track) const {
  // The track is zeroed first so that frames no run plays stay silent. Silent runs still advance
  // `at`, because gather laid out their zeros.
  std::fill(track.begin(), track.end(), 0.0f);
  std::size_t at = 0;
  for (const Run& run : runs_) {
    const std::size_t count =
        static_cast<std::size_t>(run.silence > 0 ? run.silence : run.end - run.begin) * channels_;
    if (run.silence == 0) {
      std::copy_n(heard.begin() + static_cast<std::ptrdiff_t>(at), count,
                  track.begin() + static_cast<std::ptrdiff_t>(run.begin * channels_));
    }
    at += count;
  }
}

}  // namespace corvantis::processor::detail
