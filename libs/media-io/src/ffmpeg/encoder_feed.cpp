#include "ffmpeg/encoder_feed.hpp"

#include <algorithm>
#include <limits>

#include "ffmpeg/adts_frames.hpp"
#include "ffmpeg/playable_range.hpp"
#include "mp4/sound_start.hpp"

namespace corvantis::media_io::detail {
namespace {

// Feeds the encoder on past the end of the range to the end of the source's frame that holds
// it, as far as the samples go (the source's own, which the source's decoder gives back there
// too): the output's last frame, on the same grid, then codes what the source's does rather
// than a cut to silence, which it codes worse, and the frames past the end are stated unheard.
SampleSource to_frame_end(SampleSource samples, std::size_t channels) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  const std::size_t end_frame = samples.end / channels;
  if (samples.end == kMost || end_frame > kMost / channels - kAacFrame) return samples;
  samples.heard_end = samples.end;
  samples.end = (end_frame + kAacFrame - 1) / kAacFrame * kAacFrame * channels;
  return samples;
}

}  // namespace

SampleSource playable_part(const SampleSource& samples, const std::optional<PlayableRange>& range,
                           std::uint16_t channels) {
  SampleSource part = samples;
  if (!range || channels == 0) return part;
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();
  const auto samples_at = [channels](std::uint64_t frame) {
    return static_cast<std::size_t>(frame > kMost / channels ? kMost : frame * channels);
  };
  part.first = samples_at(range->first_frame);
  if (range->end_frame) part.end = samples_at(*range->end_frame);
  part.gap_begin = samples_at(range->gap_begin);
  part.gap_end = samples_at(range->gap_end);
  return part;
}

AttemptFeed attempt_feed(const SampleSource& playable, const EncodeCommand& command,
                         bool aac_output, const EncodeAttempt& attempt) {
  AttemptFeed feed{playable, 0};
  const std::size_t channels = command.channels;
  if (channels == 0) return feed;
  if (command.extension == "aac") {
    // Raw AAC states no delay: the output's encoder delay stands for the source's, and the
    // lead-in (taken from the source's own delay) is dropped from the output as one frame.
    const std::size_t delay = adts_encoder_delay_frames(attempt.aac_encoder);
    feed.samples.first += delay * channels;
    if (delay != kAacFrame) return feed;
  } else if (!aac_output || attempt.aac_encoder != "aac") {
    return feed;
  }
  // The lead-in ends on the output's frame grid where the source's playable frames start on
  // the source's: where a decoder plays the last frame whole, both end alike.
  const std::size_t first_frame = feed.samples.first / channels;
  feed.lead_in_frames = kAacFrame + first_frame % kAacFrame;
  const std::size_t lead_in = feed.lead_in_frames * channels;
  if (command.extension == "m4a") {
    // Silence: what the source's decoder gives back before its sound is never heard (mostly
    // its encoder's start, coded noise), and an encoder fed it codes the first frames of the
    // sound worse than after silence.
    feed.samples.lead_in_silence = lead_in;
    feed.samples = to_frame_end(feed.samples, channels);
    return feed;
  }
  // A raw stream's players hear the source's own delay, from which the lead-in is taken.
  const std::size_t taken = std::min(feed.samples.first, lead_in);
  feed.samples.first -= taken;
  feed.samples.lead_in_silence = lead_in - taken;
  return feed;
}

Result<EncodedTiming> state_written_timing(const std::filesystem::path& output,
                                           std::string_view extension, bool aac_output,
                                           const FedFrames& fed, std::uint32_t sample_rate) {
  if (fed.lead_in_frames != 0) {
    auto left = extension == "aac" ? drop_first_adts_frame(output)
                                   : state_mp4_sound_timing(output, fed.lead_in_frames,
                                                            fed.heard_frames(), sample_rate);
    if (!left) return tl::unexpected(std::move(left.error()));
  }
  EncodedTiming timing;
  timing.lead_in_frames = fed.lead_in_frames;
  if (extension == "mp3" || extension == "m4a") {
    timing.stated = source_playable_range(output, extension == "mp3", sample_rate);
  }
  if (extension == "mp3") {
    // The MP3 encoder writes MPEG-1 frames at 32 kHz and above, MPEG-2 and 2.5 frames below.
    timing.codec_frame_frames = sample_rate >= 32000 ? 1152 : 576;
  } else if (aac_output) {
    timing.codec_frame_frames = kAacFrame;
  }
  return timing;
}

}  // namespace corvantis::media_io::detail
