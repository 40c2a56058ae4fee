// The tag and artwork readers on arbitrary bytes under each audio extension. The
// first byte picks the extension; the rest is the file, which must stay unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "corvantis/media_io/tags.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 10> kExtensions{"wav", "aif", "aiff", "flac", "mp3",
                                                           "m4a", "mp4", "aac",  "ogg",  "opus"};
  if (size < 1) return 0;
  const std::string name = std::string("input.") + kExtensions[data[0] % kExtensions.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto path = fuzz::write_input(name, bytes);

  if (auto summary = media_io::read_tags(path)) {
    (void)media_io::compare_tags(*summary, *summary, (data[0] & 0x80) != 0);
  }
  (void)media_io::read_artwork(path);
  fuzz::expect_unchanged(path, bytes);
  fuzz::expect_only({name});
  fuzz::clear_work_dir();
  return 0;
}
