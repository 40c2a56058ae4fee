#include "ffmpeg/mp3_trim.hpp"

#include <algorithm>
#include <utility>

namespace corvantis::media_io::detail {
namespace {

// The decoded frames left, piece by piece in order, joined where one follows on from the one
// before. There is at most one break between them: the skip drops frames at the start only,
// and from the first packet that discards on, every packet before the stated end is dropped
// whole (its whole length lies in the window, and its mark ended any skip).
class KeptPieces {
 public:
  void keep(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    add(begin);
    range_.pieces.back().end = end;
  }
  // With every frame from `begin` to the stream's end kept as well.
  PlayableRange with_rest_from(std::uint64_t begin) {
    add(begin);
    range_.pieces.back().end.reset();
    return std::move(range_);
  }

 private:
  void add(std::uint64_t begin) {
    if (range_.pieces.empty() || range_.pieces.back().end != begin) {
      range_.pieces.push_back({begin, begin, 0});
    }
  }

  PlayableRange range_;
};

}  // namespace

PlayableRange mp3_played_range(const Mp3Trim& trim) {
  const std::uint64_t per_packet = std::max<std::uint64_t>(trim.frames_per_packet, 1);
  // The packets [discarding_from, discarding_to) end past the window's start and start before
  // its end: the reader marks how many of their frames to discard.
  std::uint64_t discarding_from = 0;
  std::uint64_t discarding_to = 0;
  const std::int64_t first_discard = trim.first_discard.value_or(0);
  if (trim.first_discard) {
    discarding_to = trim.last_discard / per_packet;
    discarding_from =
        first_discard < 0 ? 0 : static_cast<std::uint64_t>(first_discard) / per_packet;
  }
  KeptPieces kept;
  std::uint64_t skip = 0;  // what the decoder still skips
  for (std::uint64_t packet = 0;; ++packet) {
    const std::uint64_t start = packet * per_packet;
    const bool discarding = packet >= discarding_from && packet < discarding_to;
    if (packet > 0 && skip == 0 && !discarding) {
      // Unmarked packets, kept whole up to the first that discards, or to the end.
      if (packet >= discarding_from || discarding_from >= discarding_to) {
        return kept.with_rest_from(start);
      }
      kept.keep(start, discarding_from * per_packet);
      packet = discarding_from - 1;
      continue;
    }
    const std::uint64_t discard =
        discarding ? std::min(static_cast<std::uint64_t>(
                                  static_cast<std::int64_t>(start + per_packet) - first_discard),
                              per_packet)
                   : 0;
    // A marked packet sets the skip: the start skip on the first, none on any other.
    if (packet == 0 || discard > 0) skip = packet == 0 ? trim.start_skip_frames : 0;
    if (skip >= per_packet) {
      skip -= per_packet;
      continue;
    }
    const std::uint64_t begin = start + skip;
    std::uint64_t end = start + per_packet;
    skip = 0;
    if (discard <= end - begin) end -= discard;
    kept.keep(begin, end);
  }
}

}  // namespace corvantis::media_io::detail
