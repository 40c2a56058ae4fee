#pragma once

// The M4A metadata copy: carries a source's MP4 metadata items into an output that
// ffmpeg has just written, and the scan of a file's media data used by the probe.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io {

// Largest movie box the copy holds in memory (inclusive).
inline constexpr std::uint64_t kMaxMoovBytes = 67108864;  // 64 MiB
// Size of one piece of a stream copy.
inline constexpr std::size_t kStreamPieceBytes = 65536;

// The top-level movie box of a file.
struct MoovBox {
  std::uint64_t start = 0;          // file offset
  std::uint64_t header_length = 8;  // always 8 for a returned box
  std::uint64_t size = 0;           // whole box, 8 to 64 MiB
  Mp4Bytes bytes;                   // exactly `size` bytes read from `start`
};

// Completes the metadata of `destination` (an ".m4a" just written by ffmpeg) with the
// MP4 metadata items of `source`. The destination is replaced through a temporary file
// in its folder, or left exactly as it was (on failure, cancellation, or when nothing
// changes). A source that is not MP4 or has no movie box leaves it alone with success.
Result<void> copy_m4a_metadata(const std::filesystem::path& source,
                               const std::filesystem::path& destination, bool neutralize,
                               const std::atomic<bool>* cancel = nullptr);

// The first top-level "moov" of a file. The source gives none when it is not MP4 by its
// first box, cannot be walked to its end, or has no movie box; the destination fails in
// those cases (except a file shorter than 8 bytes, which gives none).
Result<std::optional<MoovBox>> locate_moov(const std::filesystem::path& path, bool is_destination);

// Copies exactly `count` bytes from the current position of the open descriptor
// `reader` to `writer`, in pieces of at most 64 KiB, checking `cancel` before each.
Result<void> copy_stream_bytes(int reader, int writer, std::uint64_t count,
                               const std::atomic<bool>* cancel = nullptr);

// Adds `delta` to every "stco"/"co64" chunk offset at or above `threshold` in the boxes
// of [from, to) of a moov buffer (through trak/mdia/minf/stbl).
Result<void> shift_chunk_offsets(std::span<std::uint8_t> moov, std::uint64_t from, std::uint64_t to,
                                 std::uint64_t threshold, std::int64_t delta);

// Total payload bytes of the file's top-level "mdat" boxes; none when the file cannot
// be read or holds no media data.
std::optional<std::uint64_t> sum_mdat_payload(const std::filesystem::path& path);

}  // namespace corvantis::media_io
