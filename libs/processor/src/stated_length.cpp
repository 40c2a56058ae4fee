/*
 * Reads a file's size with `stat`, and turns a believable stated frame count into a sample count
 * with room to spare.
 */
#include "stated_length.hpp"

#include <sys/stat.h>

#include "corvantis/media_io/stated_length.hpp"

namespace corvantis::processor::detail {

std::uint64_t file_size_of(const std::filesystem::path& path) {
  struct stat info {};
  // A failed `stat` or a negative size both give 0.
  if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::size_t> stated_sample_count(const media_io::OpenedAudio& audio,
                                               std::uint64_t file_size_bytes) {
  const auto frames = media_io::believable_stated_frames(audio, file_size_bytes);
  if (!frames) return std::nullopt;
  // Example: 10,000,000 frames at 44100 Hz give 10,244,100 frames; in stereo that is 20,488,200
  // samples.
  const double with_room = static_cast<double>(*frames) * 1.02 + audio.sample_rate;
  return static_cast<std::size_t>(with_room * audio.channels);
}

}  // namespace corvantis::processor::detail
