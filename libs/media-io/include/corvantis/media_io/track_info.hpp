#pragma once

// The compact codec description of a track that the prober gives and the encoder reads.

#include <cstdint>
#include <optional>
#include <string>

#include "corvantis/media_io/heard_frames.hpp"

namespace corvantis::media_io {

// The compact description of a file's codec: what the prober reports about a source and
// what the output encoder uses to choose its codec arguments (keep lossless lossless, keep a
// lossy source's bit rate, keep the source's bit depth) and the frames it encodes.
struct TrackInfo {
  // Bits per second, measured or estimated; never 0 (an estimate of 0 is stored as none).
  std::optional<std::uint64_t> bitrate_bps;
  // Codec name in lower case ("pcm_s16le", "flac", "alac", "mp3", "mp2", "aac", ..., "unknown"):
  // the codec the track decodes with; "mp1", "mp2" and "mp3" are the three MPEG audio layers.
  std::string codec;
  // Bit depth of PCM, FLAC and ALAC; none for lossy and companded codecs.
  std::optional<std::uint16_t> bits_per_sample;
  // True only for 32-bit and 64-bit floating-point PCM.
  bool is_float = false;
  // True only when the MP3 bit-rate scan found a variable bit rate.
  bool is_vbr = false;
  // The kind of container the track was read from, by its content (see container_kind).
  ContainerKind container = ContainerKind::Other;
  // Which of the decoded frames the file's players give back, as its header states them (see
  // read_playable_range); none: all of them. Read once, by probe_track_info: an output is
  // encoded from these frames, and its length is verified against theirs.
  std::optional<PlayableRange> playable_range = std::nullopt;

  bool operator==(const TrackInfo&) const = default;
};

}  // namespace corvantis::media_io
