#include "corvantis/media_io/heard_frames.hpp"

#include "corvantis/audio_core/paths.hpp"
#include "ffmpeg/playable_range.hpp"

namespace corvantis::media_io {

std::uint64_t heard_frames(const std::filesystem::path& path, std::uint64_t decoded_frames,
                           std::uint32_t sample_rate) {
  const bool mp3 = audio_core::path_extension_lower(path) == "mp3";
  const auto range = detail::source_playable_range(path, mp3, sample_rate);
  return range ? detail::frames_kept(*range, decoded_frames) : decoded_frames;
}

std::uint64_t codec_frame_frames(const std::filesystem::path& path) {
  const auto extension = audio_core::path_extension_lower(path).value_or("");
  if (extension == "mp3") return 1152;
  if (extension == "m4a" || extension == "aac") return 1024;
  return 0;
}

}  // namespace corvantis::media_io
