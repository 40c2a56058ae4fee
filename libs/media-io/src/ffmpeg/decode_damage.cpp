/*
 * Judges whether a decode was damaged from three counts: malformed packets recorded in the opened
 * audio's state, frames actually decoded, and the frame count the container states. The stated
 * count is converted from the container's time base to frames. codes() turns these counts into
 * warning codes.
 */
#include "corvantis/media_io/decode_damage.hpp"

#include <algorithm>

#include "corvantis/audio_core/analysis_result.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace corvantis::media_io {

bool DecodeDamage::ended_early() const {
  if (!stated_frames || decoded_frames >= *stated_frames) return false;
  const std::uint64_t short_by = *stated_frames - decoded_frames;
  // Short only past both 0.5% of the stated frames and a quarter second. For example, 2,646,000
  // stated frames at 44100 Hz gives limits of 13,230 and 11,025, so a stream 12,000 frames short
  // does not count.
  return short_by > *stated_frames / 200 && short_by > sample_rate / 4;
}

std::vector<std::string_view> DecodeDamage::codes() const {
  std::vector<std::string_view> found;
  if (malformed_packets > 0) found.push_back(audio_core::kWarningDecodeErrors);
  if (ended_early()) found.push_back(audio_core::kWarningDecodeEndedEarly);
  return found;
}

std::optional<std::uint64_t> stated_frames(const OpenedAudio& audio) {
  if (!audio.n_frames || !audio.time_base || audio.time_base->denominator == 0) {
    return std::nullopt;
  }
  const long double seconds = static_cast<long double>(*audio.n_frames) *
                              audio.time_base->numerator / audio.time_base->denominator;
  const long double frames = seconds * audio.sample_rate;
  // Capped at 2^62 so the cast to uint64 stays in range; the +0.5 rounds to the nearest frame.
  constexpr auto kMost = static_cast<long double>(std::uint64_t{1} << 62);
  return static_cast<std::uint64_t>(std::min(frames, kMost) + 0.5L);
}

std::uint64_t malformed_packet_count(const OpenedAudio& audio) {
  return audio.state ? audio.state->malformed_packets : 0;
}

DecodeDamage decode_damage(const OpenedAudio& audio, std::uint64_t decoded_frames) {
  return DecodeDamage{malformed_packet_count(audio), decoded_frames, stated_frames(audio),
                      audio.sample_rate};
}

}  // namespace corvantis::media_io
