#pragma once

// The frames of a gained track in the order its players give them back, as the limiter is to
// see them where an MP4's edit list plays its media otherwise than as one run: the limiter's
// look-ahead and release then act across the cuts of the output, never on media nobody hears.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvantis/media_io/track_info.hpp"

namespace corvantis::processor::detail {

class HeardTimeline {
 public:
  // The timeline of a track described by `info` with `channels` channels at `sample_rate`
  // whose decode holds `decoded_frames` frames; none where the limiter runs over the decoded
  // track as it is: a source without an edit list, and an edit list that plays its media as one
  // run less at most a codec's delay and padding (at either end fewer frames than the longest
  // packet an MP4 holds here, ALAC's 4,096).
  static std::optional<HeardTimeline> of(const media_io::TrackInfo& info, std::uint16_t channels,
                                         std::uint32_t sample_rate, std::uint64_t decoded_frames);

  // The track's heard frames in the order they play, each pause as silence, into `heard`. A
  // pause longer than kMostPauseSeconds is as long as that: past it the limiter has let go of
  // everything before it (its gain is back at rest and its detectors hold only silence).
  void gather(std::span<const float> track, std::vector<float>& heard) const;
  // `heard` (as gather lays it out, limited) back in the track's layout, into `track`: each
  // heard frame where it was decoded, every frame that does not play silent.
  void scatter(std::span<const float> heard, std::span<float> track) const;

  static constexpr std::uint64_t kMostPauseSeconds = 10;
  static constexpr std::uint64_t kMostUnheardEndFrames = 4096;

 private:
  // A run of the timeline: decoded frames [begin, end), or `silence` frames of silence.
  struct Run {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t silence = 0;
  };

  std::vector<Run> runs_;
  std::size_t channels_ = 0;
};

}  // namespace corvantis::processor::detail
