#pragma once

// The one rule that ties an MPEG audio stream's version to its sample rate, to the frames each
// of its packets decodes to, and to the least bit rate it may have. Every reader and writer of
// MPEG audio timing in this module goes by it.

#include <cstdint>
#include <optional>

namespace corvantis::media_io::detail {

enum class MpegVersion { Mpeg1, Mpeg2, Mpeg25 };

// The version a frame header names in its second byte; none for the reserved value.
inline std::optional<MpegVersion> mpeg_version_of_header(std::uint8_t second_byte) {
  switch ((second_byte >> 3) & 0x3) {
    case 3:
      return MpegVersion::Mpeg1;
    case 2:
      return MpegVersion::Mpeg2;
    case 0:
      return MpegVersion::Mpeg25;
    default:
      return std::nullopt;
  }
}

// The version a stream of `sample_rate` is coded in: MPEG-1 from 32 kHz, MPEG-2 from 16 kHz,
// MPEG-2.5 below.
inline MpegVersion mpeg_version_of_rate(std::uint32_t sample_rate) {
  if (sample_rate >= 32000) return MpegVersion::Mpeg1;
  return sample_rate >= 16000 ? MpegVersion::Mpeg2 : MpegVersion::Mpeg25;
}

// The frames one packet of `layer` (1, 2 or 3) decodes to: 384 for Layer I, 1,152 for Layer II,
// and for Layer III 1,152 in MPEG-1 and 576 in MPEG-2 and 2.5.
inline std::uint32_t mpeg_audio_frames_per_packet(int layer, MpegVersion version) {
  if (layer == 1) return 384;
  if (layer == 3 && version != MpegVersion::Mpeg1) return 576;
  return 1152;
}

// The lowest bit rate a stream of `version` may have: 32 kbit/s in MPEG-1, 8 kbit/s in MPEG-2
// and 2.5.
inline std::uint32_t least_mpeg_audio_bits_per_second(MpegVersion version) {
  return version == MpegVersion::Mpeg1 ? 32000 : 8000;
}

}  // namespace corvantis::media_io::detail
