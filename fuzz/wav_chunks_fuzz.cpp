// The WAV metadata-chunk copy on arbitrary source and destination bytes, split at a
// position given by the first two bytes: once as it is, once leaving out ReplayGain (which
// parses the ID3 and LIST/INFO chunks it copies).

#include <cstddef>
#include <cstdint>
#include <span>

#include "corvantis/media_io/wav_writer.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t split = ((static_cast<std::size_t>(data[0]) << 8) | data[1]) % (size - 1);
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const auto source_bytes = rest.first(std::min(split, rest.size()));
  const auto destination_bytes = rest.subspan(source_bytes.size());

  const auto source = fuzz::write_input("source.wav", source_bytes);
  const auto destination = fuzz::write_input("output.wav", destination_bytes);
  const auto neutralised = fuzz::write_input("neutral.wav", destination_bytes);
  (void)media_io::copy_wav_metadata_chunks(source, destination);
  (void)media_io::copy_wav_metadata_chunks(source, neutralised, true);
  fuzz::expect_unchanged(source, source_bytes);
  fuzz::expect_only({"source.wav", "output.wav", "neutral.wav"});
  fuzz::clear_work_dir();
  return 0;
}
