// Opening and decoding arbitrary bytes under each audio extension. The first byte
// picks the extension; the rest is the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "corvantis/media_io/audio.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 12> kExtensions{
      "wav", "aif", "aiff", "flac", "mp3", "m4a", "mp4", "aac", "ogg", "mkv", "caf", ""};
  if (size < 1) return 0;
  const std::string extension = kExtensions[data[0] % kExtensions.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string name = extension.empty() ? "input" : "input." + extension;
  const auto path = fuzz::write_input(name, bytes);

  if (auto audio = media_io::open_audio(path)) {
    std::size_t samples = 0;
    // Bounded: a hostile stream must still end, and a run never decodes forever.
    for (int packets = 0; packets < 20000; ++packets) {
      auto block = media_io::decode_next_packet(*audio);
      if (!block || !*block) break;
      samples += (*block)->size();
    }
    (void)samples;
  }
  fuzz::expect_unchanged(path, bytes);
  fuzz::expect_only({name});
  fuzz::clear_work_dir();
  return 0;
}
