#include "ffmpeg/encoder_feed.hpp"

#include <algorithm>
#include <limits>

#include "ffmpeg/adts_frames.hpp"
#include "ffmpeg/playable_range.hpp"
#include "mp3/mpeg_audio_frame.hpp"
#include "mp4/sound_start.hpp"

namespace corvantis::media_io::detail {
namespace {

// Feeds the encoder on past the end of the range to the end of the source's frame that holds
// it, as far as the samples go (the source's own, which the source's decoder gives back there
// too): the output's last frame, on the same grid, then codes what the source's does rather
// than a cut to silence, which it codes worse, and the frames past the end are stated unheard.
SampleSource to_frame_end(SampleSource samples, std::size_t channels) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  SampleSource::Piece& last = samples.pieces.back();
  const std::size_t end_frame = last.end / channels;
  if (last.silence > 0 || last.end == kMost || end_frame > kMost / channels - kAacFrame) {
    return samples;
  }
  samples.heard_end = last.end;
  last.end = (end_frame + kAacFrame - 1) / kAacFrame * kAacFrame * channels;
  return samples;
}

}  // namespace

SampleSource playable_part(const SampleSource& samples, const std::optional<PlayableRange>& range,
                           std::uint16_t channels) {
  SampleSource part = samples;
  if (!range || channels == 0 || range->pieces.empty()) return part;
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();
  const auto samples_at = [channels](std::uint64_t frame) {
    return static_cast<std::size_t>(frame > kMost / channels ? kMost : frame * channels);
  };
  part.pieces.clear();
  for (const PlayedPiece& piece : range->pieces) {
    if (piece.pause()) {
      part.pieces.push_back({0, 0, samples_at(piece.silence_frames)});
    } else {
      part.pieces.push_back({samples_at(piece.begin),
                             piece.end ? samples_at(*piece.end) : static_cast<std::size_t>(kMost),
                             0});
    }
  }
  return part;
}

AttemptFeed attempt_feed(const SampleSource& playable, const EncodeCommand& command,
                         const EncodeAttempt& attempt) {
  AttemptFeed feed{playable, 0};
  const std::size_t channels = command.channels;
  if (channels == 0) return feed;
  if (command.format.container == "aac") {
    // Raw AAC states no delay: its players hear its encoder's delay as sound. The first frames
    // of the source's decode stand in as the lead-in, dropped from the output as its first
    // frame: for a raw AAC source, its own encoder's delay, which its players hear too. A
    // source that states where its sound starts is never written as raw AAC (output_format):
    // none of its frames is taken for a delay.
    if (!command.track_info.playable_range &&
        adts_encoder_delay_frames(attempt.aac_encoder) == kAacFrame) {
      feed.lead_in_frames = kAacFrame;
    }
    return feed;
  }
  if (!command.format.aac || attempt.aac_encoder != "aac") return feed;
  // The lead-in ends on the output's frame grid where the source's playable frames start on
  // the source's: where a decoder plays the last frame whole, both end alike. Silence: what the
  // source's decoder gives back before its sound is never heard (mostly its encoder's start,
  // coded noise), and an encoder fed it codes the first frames of the sound worse than after
  // silence.
  const std::size_t first_frame =
      feed.samples.pieces.front().silence > 0 ? 0 : feed.samples.pieces.front().begin / channels;
  feed.lead_in_frames = kAacFrame + first_frame % kAacFrame;
  feed.samples.lead_in_silence = feed.lead_in_frames * channels;
  feed.samples = to_frame_end(feed.samples, channels);
  return feed;
}

Result<EncodedTiming> state_written_timing(const std::filesystem::path& output,
                                           const OutputFormat& format, const FedFrames& fed,
                                           std::uint32_t sample_rate) {
  const std::string_view container = format.container;
  if (fed.lead_in_frames != 0) {
    auto left = container == "aac" ? drop_first_adts_frame(output)
                                   : state_mp4_sound_timing(output, fed.lead_in_frames,
                                                            fed.stated_as_heard(), sample_rate);
    if (!left) return tl::unexpected(std::move(left.error()));
  }
  EncodedTiming timing;
  timing.lead_in_frames = fed.lead_in_frames;
  if (container == "mp3") {
    // The frame the output's own header frame names (the one rule for MPEG audio).
    auto statement = read_mp3_header_statement(output);
    timing.codec_frame_frames =
        statement ? statement->frames_per_packet
                  : mpeg_audio_frames_per_packet(3, mpeg_version_of_rate(sample_rate));
    if (statement) timing.stated = std::move(statement->range);
  } else if (container == "m4a") {
    auto stated = mp4_file_range(output, sample_rate);
    if (!stated) return tl::unexpected(std::move(stated.error()));
    timing.stated = std::move(*stated);
  }
  if (format.aac) timing.codec_frame_frames = kAacFrame;
  return timing;
}

}  // namespace corvantis::media_io::detail
