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
#include <limits>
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

// What every range promises: its pieces of the stream never go back, the frames it keeps grow
// with the stream, never past it (but for its pauses); an MP3's range has no pause, no end and
// at most one gap, which lies behind frames it keeps.
void check_range(const PlayableRange& range, bool mp3) {
  if (range.pieces.empty()) fail("a range without a piece");
  if (mp3 && (range.pieces.size() > 2 || range.pieces.back().end))
    fail("an MP3 range out of shape");
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const auto sum = [](std::uint64_t a, std::uint64_t b) { return a > kMost - b ? kMost : a + b; };
  std::uint64_t media_end = 0;
  std::uint64_t silence = 0;
  std::vector<std::uint64_t> lengths{0, 1, std::uint64_t{1} << 40};
  for (const media_io::PlayedPiece& piece : range.pieces) {
    if (piece.pause()) {
      if (mp3) fail("an MP3 range with a pause");
      silence = sum(silence, piece.silence_frames);
      continue;
    }
    if (piece.begin < media_end) fail("a piece goes back in the stream");
    if (piece.end && *piece.end < piece.begin) fail("a piece ends before it starts");
    media_end = piece.end.value_or(piece.begin);
    lengths.push_back(piece.begin);
    if (piece.end) lengths.push_back(*piece.end);
  }
  std::sort(lengths.begin(), lengths.end());
  std::uint64_t kept_before = 0;
  for (const std::uint64_t decoded : lengths) {
    const std::uint64_t kept = range.heard_frames(decoded);
    if (kept > sum(decoded, silence)) fail("more frames kept than decoded");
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
    const bool kept = std::any_of(range.pieces.begin(), range.pieces.end(), [frame](const auto& p) {
      return frame >= p.begin && (!p.end || frame < *p.end);
    });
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
  } else if (const auto range = media_io::detail::mp4_edit_list_range(bytes, stated);
             range && *range) {
    check_range(**range, false);
  }

  const auto file = fuzz::write_input(mp3 ? "in.mp3" : "in.m4a", bytes);
  const auto range =
      mp3 ? media_io::detail::mp3_file_range(file) : media_io::detail::mp4_file_range(file, stated);
  if (range && *range) check_range(**range, mp3);
  fuzz::expect_unchanged(file, bytes);
  fuzz::expect_only({"in.mp3", "in.m4a"});
  fuzz::clear_work_dir();
  return 0;
}
