#include "corvantis/media_io/stated_length.hpp"

#include "corvantis/media_io/decode_damage.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "mp3/mpeg_audio_frame.hpp"

namespace corvantis::media_io {
namespace {

// Samples (all channels) per byte given to a codec without a bound of its own: a low-rate Opus
// or Vorbis stream comes to a few dozen.
constexpr double kGenerousSamplesPerByte = 64.0;
// The quietest AAC and ALAC streams: silence comes to some 120 to 140 samples a byte from
// some encoders; a stream that packs more than several times that is not believed.
constexpr double kMostAacSamplesPerByte = 512.0;
constexpr double kMostAlacSamplesPerByte = 1024.0;
// The most frames one packet decodes to: an AAC frame (twice 1,024 with spectral band
// replication), and an ALAC packet of its configuration's length (4,096 by default).
constexpr std::uint32_t kMostAacFramesPerPacket = 2048;
constexpr std::uint32_t kDefaultAlacFramesPerPacket = 4096;

int mpeg_audio_layer(AVCodecID codec) {
  if (codec == AV_CODEC_ID_MP1) return 1;
  return codec == AV_CODEC_ID_MP2 ? 2 : 3;
}

// The codec's bounds into `length`.
void codec_bounds(const OpenedAudio& audio, StatedLength& length) {
  const AVCodecID codec = codec_id(audio);
  const AVCodecParameters& parameters = *selected_stream(audio)->codecpar;
  const double samples_per_second = static_cast<double>(audio.sample_rate) * audio.channels;
  switch (codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: {
      const detail::MpegVersion version = detail::mpeg_version_of_rate(audio.sample_rate);
      length.most_frames_per_packet =
          detail::mpeg_audio_frames_per_packet(mpeg_audio_layer(codec), version);
      length.most_samples_per_byte =
          samples_per_second / (detail::least_mpeg_audio_bits_per_second(version) / 8.0);
      return;
    }
    case AV_CODEC_ID_AAC:
      length.most_frames_per_packet = kMostAacFramesPerPacket;
      length.most_samples_per_byte = kMostAacSamplesPerByte;
      return;
    case AV_CODEC_ID_ALAC:
      length.most_frames_per_packet = parameters.frame_size > 0
                                          ? static_cast<std::uint32_t>(parameters.frame_size)
                                          : kDefaultAlacFramesPerPacket;
      length.most_samples_per_byte = kMostAlacSamplesPerByte;
      return;
    default:
      break;
  }
  if (codec_library_name(audio.codec).starts_with("pcm_")) {
    const std::uint32_t bits = audio.bits_per_sample.value_or(8);
    length.most_samples_per_byte = bits >= 8 ? 8.0 / bits : 1.0;
    return;
  }
  length.most_samples_per_byte = kGenerousSamplesPerByte;
}

}  // namespace

bool StatedLength::believable() const {
  if (stated_frames == 0) return false;
  if (packets && most_frames_per_packet > 0 &&
      stated_frames > (*packets + 1) * most_frames_per_packet) {
    return false;
  }
  const double samples = static_cast<double>(stated_frames) * channels;
  return samples <= static_cast<double>(file_size_bytes) * most_samples_per_byte;
}

std::optional<StatedLength> stated_length(const OpenedAudio& audio, std::uint64_t file_size_bytes) {
  const auto stated = stated_frames(audio);
  if (!stated || !audio.state) return std::nullopt;
  StatedLength length;
  length.stated_frames = *stated;
  length.channels = audio.channels;
  length.file_size_bytes = file_size_bytes;
  const std::int64_t packets = selected_stream(audio)->nb_frames;
  if (packets > 0) length.packets = static_cast<std::uint64_t>(packets);
  codec_bounds(audio, length);
  return length;
}

std::optional<std::uint64_t> believable_stated_frames(const OpenedAudio& audio,
                                                      std::uint64_t file_size_bytes) {
  const auto length = stated_length(audio, file_size_bytes);
  if (!length || !length->believable()) return std::nullopt;
  return length->stated_frames;
}

}  // namespace corvantis::media_io
