#pragma once

// How long a track says it is, believed only as far as its file could really hold it. A
// container's count is the file's own claim; a lie (or a count the file cannot hold) must cost
// neither memory nor disk nor the way the track is read. Judged per codec: by the packets the
// container counts, each of which decodes to at most a codec's frame, and by the bytes the file
// has, which a codec's quietest stream (silence, the lowest bit rate) fills the least.

#include <cstdint>
#include <optional>

#include "corvantis/media_io/audio.hpp"

namespace corvantis::media_io {

// What a track states of its length, and what its codec allows a file to hold.
struct StatedLength {
  std::uint64_t stated_frames = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint64_t> packets;      // as the container counts them
  std::uint32_t most_frames_per_packet = 0;  // 0: not bounded by packets
  double most_samples_per_byte = 0.0;        // all channels
  std::uint64_t file_size_bytes = 0;

  // True when a file of this size, of these packets, can hold the stated frames.
  bool believable() const;
};

// What the track `audio` opened states of its length, with its codec's bounds; none when it
// states none.
std::optional<StatedLength> stated_length(const OpenedAudio& audio, std::uint64_t file_size_bytes);

// The frames the track states when believable; none otherwise, and when it states none.
std::optional<std::uint64_t> believable_stated_frames(const OpenedAudio& audio,
                                                      std::uint64_t file_size_bytes);

}  // namespace corvantis::media_io
