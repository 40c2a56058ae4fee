// Probing arbitrary bytes under each audio extension: the whole probe (fingerprint,
// container, codec, duration and bit-rate rules, the FLAC metadata walk, the MP3
// scan, the MP4 media-data sum) must give a result or an error and change nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "corvantis/media_io/probe.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 10> kExtensions{"wav", "aif", "aiff", "flac", "mp3",
                                                           "m4a", "mp4", "aac",  "ogg",  "mka"};
  if (size < 1) return 0;
  const std::string name = std::string("input.") + kExtensions[data[0] % kExtensions.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto path = fuzz::write_input(name, bytes);

  (void)media_io::probe_audio_file(path);
  // The FLAC metadata walk on its own, whatever the probe made of the file.
  if (media_io::flac_audio_byte_count(path, bytes.size()) > bytes.size()) __builtin_trap();
  fuzz::expect_unchanged(path, bytes);
  fuzz::expect_only({name});
  fuzz::clear_work_dir();
  return 0;
}
