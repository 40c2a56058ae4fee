#include "stated_length.hpp"

#include <sys/stat.h>

#include <string>

namespace corvantis::processor::detail {
namespace {

// Samples per byte given to a codec without a bound of its own: a low-rate AAC or Opus stream
// comes to a few dozen.
constexpr double kGenerousSamplesPerFileByte = 64.0;

// The least bytes per second of an MPEG audio stream: 32 kbit/s for MPEG-1 (sampled at
// 32 kHz and up), 8 kbit/s for MPEG-2 and 2.5.
double least_mpeg_audio_bytes_per_second(std::uint32_t sample_rate) {
  return sample_rate >= 32000 ? 4000.0 : 1000.0;
}

}  // namespace

std::uint64_t file_size_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

double most_samples_per_file_byte(const media_io::OpenedAudio& audio) {
  const std::string codec = media_io::codec_library_name(audio.codec);
  if (codec == "mp1" || codec == "mp2" || codec == "mp3") {
    return static_cast<double>(audio.sample_rate) * audio.channels /
           least_mpeg_audio_bytes_per_second(audio.sample_rate);
  }
  if (codec.starts_with("pcm_")) {
    const std::uint32_t bits = audio.bits_per_sample.value_or(8);
    return bits >= 8 ? 8.0 / bits : 1.0;
  }
  return kGenerousSamplesPerFileByte;
}

std::optional<std::size_t> stated_sample_count(const media_io::OpenedAudio& audio,
                                               std::uint64_t file_size_bytes) {
  if (!audio.n_frames || !audio.time_base || audio.time_base->denominator == 0) {
    return std::nullopt;
  }
  const double seconds = static_cast<double>(*audio.n_frames) * audio.time_base->numerator /
                         audio.time_base->denominator;
  const double stated = seconds * audio.sample_rate * audio.channels;
  const double most = static_cast<double>(file_size_bytes) * most_samples_per_file_byte(audio);
  if (!(stated > 0.0) || stated > most) return std::nullopt;
  return static_cast<std::size_t>((seconds * 1.02 + 1.0) * audio.sample_rate * audio.channels);
}

}  // namespace corvantis::processor::detail
