// The MP3 frame walk: ID3v2 skip, bit rate scan and the global-gain edit, with and without the
// items that name the file's level, and the comparison of the tags of source and copy, on
// arbitrary bytes. The edit must keep the length and change nothing for 0 steps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "corvantis/media_io/mp3_gain.hpp"
#include "corvantis/media_io/tags.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto steps = static_cast<std::int16_t>(static_cast<std::int8_t>(data[0]));
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  (void)media_io::skip_id3v2_tags(stream);

  if (auto edited = media_io::adjust_mp3_global_gain(bytes, steps)) {
    if (edited->size() != bytes.size()) __builtin_trap();
    if (steps == 0 && !std::equal(edited->begin(), edited->end(), bytes.begin())) __builtin_trap();
  }

  const auto source = fuzz::write_input("in.mp3", bytes);
  (void)media_io::scan_mp3_bitrate(source);
  const auto destination = fuzz::work_dir() / "out.mp3";
  if (!media_io::apply_mp3_frame_gain(source, destination, steps)) {
    // Nothing is written when the edit fails.
    if (std::filesystem::exists(destination)) __builtin_trap();
  }
  const auto neutral = fuzz::work_dir() / "neutral.mp3";
  std::vector<std::uint8_t> buffer;
  if (!media_io::apply_mp3_frame_gain(source, neutral, steps, nullptr, buffer,
                                      media_io::ReplayGainItems::Removed)) {
    if (std::filesystem::exists(neutral)) __builtin_trap();
  } else {
    (void)media_io::compare_mp3_tag_items(source, neutral, true);
  }
  fuzz::expect_unchanged(source, bytes);
  fuzz::expect_only({"in.mp3", "out.mp3", "neutral.mp3"});
  fuzz::clear_work_dir();
  return 0;
}
