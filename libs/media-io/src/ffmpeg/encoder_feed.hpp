#pragma once

// What an encoder is fed of a track's decoded samples, and what its output then states of
// them: the frames the source's players give back (its playable range), a lead-in ahead of
// them that the output leaves unheard, and for an M4A the rest of the source's last frame.
// Decided here for every attempt; the ffmpeg runner only writes what these say to its encoder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvantis/media_io/encode.hpp"
#include "corvantis/media_io/heard_frames.hpp"
#include "ffmpeg/ffmpeg_encode.hpp"

namespace corvantis::media_io::detail {

// The AAC frame, and the least lead-in fed to the AAC encoders whose output is known to
// state it: the encoder's first frame then holds only silence (or, in a raw AAC stream, the
// source's own decoded delay), and the sound starts in a later one, which the encoder codes
// as it codes any other. Fed from the first, a track that starts loud starts with a burst.
inline constexpr std::size_t kAacFrame = 1024;

// The samples an output is encoded from: the frames the source's players give back (all of
// them without a range), so that the output, which states its own encoder's delay and
// padding, plays back in step with the source. The decoded samples hold the source encoder's
// delay and padding as well.
SampleSource playable_part(const SampleSource& samples, const std::optional<PlayableRange>& range,
                           std::uint16_t channels);

// The samples one attempt feeds its encoder, and the frames of lead-in among them that the
// output is to leave unheard.
struct AttemptFeed {
  SampleSource samples;
  std::size_t lead_in_frames = 0;
};

// What `attempt` of `command` feeds its encoder of the `playable` samples.
AttemptFeed attempt_feed(const SampleSource& playable, const EncodeCommand& command,
                         const EncodeAttempt& attempt);

// What the attempt that succeeded fed its encoder: its frames, the lead-in among them, and
// those past the heard ones.
struct FedFrames {
  std::uint64_t frames = 0;
  std::size_t lead_in_frames = 0;
  std::uint64_t past_heard_frames = 0;

  // The frames the output is to state as heard: those fed less the lead-in and those past the
  // heard ones (how long an M4A's edit lasts).
  std::uint64_t stated_as_heard() const {
    return frames - std::min<std::uint64_t>(frames, lead_in_frames + past_heard_frames);
  }
};

// Leaves what an encoder was fed beside the heard frames unheard in its `output`, written as
// `format`: the lead-in stated as encoder delay in an M4A's edit list, which lasts exactly the
// heard frames, or dropped as the first frame of a raw AAC stream. Then what the output states
// of its frames, read back from it by its container, and its codec's frame.
Result<EncodedTiming> state_written_timing(const std::filesystem::path& output,
                                           const OutputFormat& format, const FedFrames& fed,
                                           std::uint32_t sample_rate);

}  // namespace corvantis::media_io::detail
