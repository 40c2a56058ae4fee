// The MP4 box reader, the metadata merge and the metadata copy on arbitrary bytes.
// The input is split in two at a position given by its first two bytes: a source
// file and a destination file. The copy must leave the source as it was and the
// destination either unchanged or replaced, never a temporary file behind.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "mp4/mp4_boxes.hpp"
#include "mp4/mp4_merge.hpp"
#include "mp4/mp4_meta.hpp"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool neutralize = (data[0] & 0x80) != 0;
  const std::size_t split =
      ((static_cast<std::size_t>(data[0] & 0x7f) << 8) | data[1]) % (size - 1);
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const auto source_bytes = rest.first(std::min(split, rest.size()));
  const auto destination_bytes = rest.subspan(source_bytes.size());

  // In-memory walk of the whole input as one buffer of boxes.
  for (std::uint64_t position = 0; position < rest.size();) {
    auto header = media_io::read_mp4_box_header(rest, position, rest.size());
    if (!header || header->end <= position) break;
    position = header->end;
  }
  (void)media_io::merge_ilst_metadata(source_bytes, destination_bytes, neutralize);
  (void)media_io::build_mdta_meta_box(source_bytes, neutralize);

  const auto source = fuzz::write_input("source.m4a", source_bytes);
  const auto destination = fuzz::write_input("output.m4a", destination_bytes);
  (void)media_io::sum_mdat_payload(source);
  (void)media_io::copy_m4a_metadata(source, destination, neutralize);
  fuzz::expect_unchanged(source, source_bytes);
  fuzz::expect_only({"source.m4a", "output.m4a"});
  fuzz::clear_work_dir();
  return 0;
}
