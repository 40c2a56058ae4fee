#pragma once

// What a decode met that a whole, sound file would not give: packets the decoder passed over
// as malformed, and an end well before the length the container states (a file cut short).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::media_io {

struct DecodeDamage {
  std::uint64_t malformed_packets = 0;  // passed over, their samples missing
  std::uint64_t decoded_frames = 0;
  std::optional<std::uint64_t> stated_frames;  // the container's length, in frames
  std::uint32_t sample_rate = 0;

  // True when the decode ended short of the stated length by more than any encoder's delay
  // and padding explain: by over half a percent of it and a quarter of a second.
  bool ended_early() const;
  bool any() const { return malformed_packets > 0 || ended_early(); }
  // The damage named, once for every reader: the analysis's warning codes, in their order
  // (DECODE_ERRORS_SKIPPED for packets passed over, DECODE_ENDED_EARLY for a short decode).
  std::vector<std::string_view> codes() const;
  bool operator==(const DecodeDamage&) const = default;
};

// The length the container of `audio` states, in frames of its sample rate; none when it
// states none.
std::optional<std::uint64_t> stated_frames(const OpenedAudio& audio);

// The packets `audio`'s decoder has passed over as malformed so far.
std::uint64_t malformed_packet_count(const OpenedAudio& audio);

// The damage of a decode of `audio` that has delivered `decoded_frames` frames to its end.
DecodeDamage decode_damage(const OpenedAudio& audio, std::uint64_t decoded_frames);

}  // namespace corvantis::media_io
