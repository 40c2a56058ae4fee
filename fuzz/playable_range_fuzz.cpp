// The readers of what a lossy file says its players drop, on arbitrary bytes: the LAME
// extension of an MP3's header frame and the edit list of an MP4's movie box, in memory and as
// a file. The input's first byte picks the reader, the next four give the file length an MP3
// header frame is read against (its reader compares the bytes its tag states with it) or the
// sample rate of an edit list; the rest are the bytes read.
//
// The range of an MP3 is also checked against ffmpeg's skip and discard followed packet by
// packet, for trims built from the same bytes: the range keeps exactly the frames the packets
// leave, in at most one gap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "ffmpeg/mp3_trim.hpp"
#include "ffmpeg/playable_range.hpp"
#include "fuzz_support.hpp"

using namespace corvantis;
using media_io::detail::Mp3Trim;
using media_io::detail::PlayableRange;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// What every range promises: the frames it keeps grow with the stream, never past it; an
// MP3's range has no end and its gap lies behind frames it keeps.
void check_range(const PlayableRange& range, bool mp3) {
  if (mp3 && range.end_frame) fail("an MP3 range has an end");
  if (range.end_frame && *range.end_frame < range.first_frame) {
    fail("the range ends before it starts");
  }
  if (range.gap_begin > range.gap_end) fail("the gap ends before it starts");
  if (range.gap_begin != range.gap_end && range.gap_begin <= range.first_frame) {
    fail("the gap is not behind kept frames");
  }
  const std::uint64_t far = std::uint64_t{1} << 40;
  std::vector<std::uint64_t> lengths{0, 1, range.first_frame, range.gap_begin, range.gap_end, far};
  std::sort(lengths.begin(), lengths.end());
  std::uint64_t kept_before = 0;
  for (const std::uint64_t decoded : lengths) {
    const std::uint64_t kept = range.frames_kept(decoded);
    if (kept > decoded) fail("more frames kept than decoded");
    if (kept < kept_before) fail("fewer frames kept of a longer stream");
    kept_before = kept;
  }
}

// ffmpeg's reader and decoder followed packet by packet over the first `packets`: which frames
// of the decoded stream they leave.
std::vector<bool> left_by_packets(const Mp3Trim& trim, std::uint64_t packets) {
  const std::uint64_t size = trim.frames_per_packet;
  std::vector<bool> left(packets * size, false);
  std::int64_t skip = 0;
  for (std::uint64_t packet = 0; packet < packets; ++packet) {
    const auto start = static_cast<std::int64_t>(packet * size);
    const auto end = start + static_cast<std::int64_t>(size);
    std::int64_t discard = 0;
    if (trim.first_discard && end >= *trim.first_discard &&
        start < static_cast<std::int64_t>(trim.last_discard)) {
      discard = std::min<std::int64_t>(end - *trim.first_discard, static_cast<std::int64_t>(size));
    }
    if (packet == 0 || discard > 0)
      skip = packet == 0 ? static_cast<std::int64_t>(trim.start_skip_frames) : 0;
    std::int64_t count = static_cast<std::int64_t>(size);
    std::int64_t from = start;
    if (skip > 0) {
      if (count <= skip) {
        skip -= count;
        continue;
      }
      from += skip;
      count -= skip;
      skip = 0;
    }
    if (discard > 0 && discard <= count) count -= discard;
    for (std::int64_t i = from; i < from + count; ++i) left[static_cast<std::size_t>(i)] = true;
  }
  return left;
}

// A trim such as a LAME extension can state, from four bytes: 576 or 1152 frames a packet, a
// delay and a padding of up to 4095, and a frame count of up to 63.
Mp3Trim trim_from(std::span<const std::uint8_t> bytes) {
  Mp3Trim trim;
  trim.frames_per_packet = (bytes[0] & 0x80) != 0 ? 576 : 1152;
  const std::int64_t frames = bytes[0] & 0x3F;
  const std::int64_t delay = ((bytes[1] << 4) | (bytes[2] >> 4)) & 0xFFF;
  const std::int64_t padding = ((bytes[2] & 0x0F) << 8) | bytes[3];
  trim.start_skip_frames = static_cast<std::uint64_t>(delay + 529);
  const std::int64_t stated_end = frames * static_cast<std::int64_t>(trim.frames_per_packet);
  if (frames != 0 && stated_end - padding + 529 != 0) {
    trim.first_discard = stated_end - padding + 529;
    trim.last_discard = static_cast<std::uint64_t>(stated_end);
  }
  return trim;
}

void check_against_packets(const Mp3Trim& trim) {
  const PlayableRange range = media_io::detail::mp3_played_range(trim);
  check_range(range, true);
  // Past both the skip and the stated end, every packet is left whole.
  const std::uint64_t packets =
      (std::max(trim.start_skip_frames, trim.last_discard) / trim.frames_per_packet) + 3;
  const std::vector<bool> left = left_by_packets(trim, packets);
  for (std::uint64_t frame = 0; frame < left.size(); ++frame) {
    const bool kept =
        frame >= range.first_frame && !(frame >= range.gap_begin && frame < range.gap_end);
    if (kept != left[frame]) fail("the range differs from what the packets leave");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool mp3 = (data[0] & 0x01) == 0;
  const std::uint32_t stated = (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) |
                               (std::uint32_t{data[3]} << 8) | data[4];
  const std::span<const std::uint8_t> bytes(data + 5, size - 5);

  if (mp3) {
    // The file's length from the frame: as given, or the bytes themselves.
    const std::uint64_t file_bytes = (data[0] & 0x02) != 0 ? stated : bytes.size();
    if (const auto range = media_io::detail::mp3_header_frame_range(bytes, file_bytes)) {
      check_range(*range, true);
    }
    if (bytes.size() >= 4) check_against_packets(trim_from(bytes));
  } else if (const auto range = media_io::detail::mp4_edit_list_range(bytes, stated)) {
    check_range(*range, false);
  }

  const auto file = fuzz::write_input(mp3 ? "in.mp3" : "in.m4a", bytes);
  if (const auto range = media_io::detail::source_playable_range(file, mp3, stated)) {
    check_range(*range, mp3);
  }
  fuzz::expect_unchanged(file, bytes);
  fuzz::expect_only({"in.mp3", "in.m4a"});
  fuzz::clear_work_dir();
  return 0;
}
