/*
 * Copies MP4 metadata from a source file into a destination by rebuilding the destination's movie
 * box in memory and streaming the rest of the file around it. locate_moov finds and reads each
 * file's first top-level "moov", and merged_moov builds the new box from the two.
 * shift_chunk_offsets then moves the chunk offsets that point past the old box by the change in
 * its size. rewrite_with_moov writes the prefix, the new box and the suffix to a temporary file
 * that replaces the destination. sum_mdat_payload walks the same top-level layout on its own to
 * total the media data bytes.
 */
#include "mp4/mp4_meta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corvantis/audio_core/cancel.hpp"
#include "mp4/mp4_merge.hpp"
#include "mp4/mp4_meta_internal.hpp"
#include "posix_fd.hpp"
#include "temporary_file.hpp"

namespace corvantis::media_io {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Clamps at the u64 maximum instead of wrapping, so box ends and totals never wrap to a small
// number; e.g. saturating_add(kU64Max - 3, 10) gives kU64Max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

// Wraps a message as an unsupported-format error, the kind used here for every malformed or
// unhandled box layout.
tl::unexpected<MediaIoError> fail(std::string text) {
  return tl::make_unexpected(MediaIoError::unsupported(std::move(text)));
}

// Moves the error out of a failed Result of any value type so it can be returned from a function
// with a different value type; `result` must hold an error.
template <typename T>
tl::unexpected<MediaIoError> pass(Result<T>& result) {
  return tl::make_unexpected(std::move(result.error()));
}

tl::unexpected<MediaIoError> io_error() {
  return tl::make_unexpected(MediaIoError::io(detail::last_os_error()));
}

// A false error code from the full write counts as success, and any other code becomes an I/O
// error.
Result<void> write_bytes(int fd, std::span<const std::uint8_t> bytes) {
  if (auto error = detail::write_all(fd, bytes))
    return tl::make_unexpected(MediaIoError::io(error));
  return {};
}

// Checks whether a 4-byte box type is one commonly found at an MP4 file's top level; locate_moov
// applies it to a source's first box to decide whether the source is MP4 at all.
bool is_mp4_top_level_type(std::span<const std::uint8_t, 4> type) {
  static constexpr std::array<Mp4BoxType, 6> kTypes = {mp4_type("ftyp"), mp4_type("free"),
                                                       mp4_type("mdat"), mp4_type("moov"),
                                                       mp4_type("skip"), mp4_type("wide")};
  return std::any_of(kTypes.begin(), kTypes.end(), [&](const Mp4BoxType& known) {
    return std::equal(known.begin(), known.end(), type.begin());
  });
}

// A top-level box as found on disk: its start offset, an 8- or 16-byte header, its whole size, and
// whether its size field was 0 so that it runs to the end of the file.
struct TopLevelBox {
  std::uint64_t start = 0;
  std::uint64_t header_length = 0;
  std::uint64_t size = 0;
  bool open_ended = false;
};

// Walks the file's top-level boxes and returns the first "moov" among them; any fault
// of the walk is returned.
Result<std::optional<TopLevelBox>> walk_top_level(const detail::UniqueFd& fd,
                                                  std::uint64_t length) {
  std::optional<TopLevelBox> moov;
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 8> head{};
  // The first guard keeps offset + 8 from wrapping; fewer than 8 bytes left ends the walk, so
  // trailing bytes too short for a header are ignored.
  while (offset <= kU64Max - 8 && offset + 8 <= length) {
    if (auto read = detail::read_exact_at(fd, offset, head); !read) return pass(read);
    const std::uint32_t size32 = mp4_read_be32(head, 0);
    TopLevelBox box{offset, 8, 0, false};
    // A size of 0 means the box runs to the end of the file, so nothing can follow it.
    if (size32 == 0) {
      box.size = length - offset;
      box.open_ended = true;
    } else if (size32 == 1) {
      if (offset > kU64Max - 16) return fail("Overflow in 64-bit MP4 box header offset");
      if (length - offset < 16) return fail("Truncated 64-bit top-level MP4 box header");
      std::array<std::uint8_t, 8> large{};
      if (auto read = detail::read_exact_at(fd, offset + 8, large); !read) return pass(read);
      box.size = mp4_read_be64(large, 0);
      if (box.size < 16) return fail("Invalid 64-bit MP4 box size (< 16)");
      box.header_length = 16;
    } else if (size32 < 8) {
      return fail("Invalid MP4 box size (< 8)");
    } else {
      box.size = size32;
    }
    // E.g. a box at offset 100 with size 50 in a 120-byte file fails the second check.
    if (offset > kU64Max - box.size) return fail("MP4 box end offset overflowed u64");
    if (offset + box.size > length) return fail("MP4 box extends past EOF");
    const bool is_moov = head[4] == 'm' && head[5] == 'o' && head[6] == 'o' && head[7] == 'v';
    // The walk goes on past the first moov, so a malformed box anywhere in the file still fails
    // it; later moov boxes are ignored.
    if (is_moov && !moov) moov = box;
    if (box.open_ended) break;
    offset += box.size;
  }
  return moov;
}

// One pending level of the chunk-offset walk.
struct WalkLevel {
  std::uint64_t position;
  std::uint64_t end;
};

// Rewrites one stco (32-bit entries) or co64 (64-bit entries) table in place. Its payload holds
// version/flags, a 32-bit entry count and then the entries; entries below `threshold` stay, and
// the others move by `delta`.
Result<void> shift_entries(std::span<std::uint8_t> moov, const Mp4BoxHeader& box, bool wide,
                           std::uint64_t threshold, std::int64_t delta) {
  const std::uint64_t q = box.payload_start();
  const std::uint64_t entry_bytes = wide ? 8 : 4;
  if (box.end < q + 8) return fail(wide ? "Truncated MP4 co64 box" : "Truncated MP4 stco box");
  const std::uint32_t count = mp4_read_be32(moov, q + 4);
  // Divides the room instead of multiplying the count, so a huge entry_count cannot overflow; e.g.
  // 20 bytes of room with 4-byte entries admits at most 5 entries.
  if ((box.end - (q + 8)) / entry_bytes < count) {
    return fail(wide ? "Malformed MP4 co64 entry_count exceeds box bounds"
                     : "Malformed MP4 stco entry_count exceeds box bounds");
  }
  const bool negative = delta < 0;
  // -(delta + 1) + 1 yields |delta| without negating INT64_MIN, which would overflow; e.g. delta =
  // -5 gives 4 + 1 = 5.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(delta + 1)) + 1 : static_cast<std::uint64_t>(delta);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = q + 8 + i * entry_bytes;
    const std::uint64_t offset = wide ? mp4_read_be64(moov, at) : mp4_read_be32(moov, at);
    if (offset < threshold) continue;
    if (negative && offset < magnitude) {
      return fail("MP4 chunk offset underflow after metadata update");
    }
    std::uint64_t shifted = 0;
    if (negative) {
      shifted = offset - magnitude;
    } else if (offset > kU64Max - magnitude) {
      return fail("MP4 chunk offset overflow after metadata update");
    } else {
      shifted = offset + magnitude;
    }
    if (wide) {
      mp4_write_be64(moov, at, shifted);
    } else if (shifted > std::numeric_limits<std::uint32_t>::max()) {
      return fail("MP4 stco chunk offset overflow (> 4 GiB) after metadata update");
    } else {
      mp4_write_be32(moov, at, static_cast<std::uint32_t>(shifted));
    }
  }
  return {};
}

}  // namespace

Result<std::optional<MoovBox>> locate_moov(const std::filesystem::path& path, bool is_destination) {
  auto fd = detail::open_for_reading(path);
  if (!fd) return pass(fd);
  auto length = detail::file_length(*fd);
  if (!length) return pass(length);
  // A file shorter than one box header has no moov, with success, for either role.
  if (*length < 8) return std::optional<MoovBox>{};
  if (!is_destination) {
    std::array<std::uint8_t, 8> head{};
    if (auto read = detail::read_exact_at(*fd, 0, head); !read) return pass(read);
    if (!is_mp4_top_level_type(std::span(head).subspan<4, 4>())) return std::optional<MoovBox>{};
  }
  auto walked = walk_top_level(*fd, *length);
  if (!walked) {
    if (is_destination) return pass(walked);
    return std::optional<MoovBox>{};
  }
  if (!*walked) {
    if (is_destination) return fail("Destination M4A missing top-level moov box");
    return std::optional<MoovBox>{};
  }
  const TopLevelBox& found = **walked;
  // Only a box with an 8-byte header and a known end is handled, because the merge reads the
  // moov's children from offset 8 and the rewrite replaces exactly [start, start + size).
  if (found.open_ended || found.header_length != 8) {
    return fail("Unsupported 64-bit or open-ended MP4 moov box");
  }
  // Bounds the in-memory copy; a moov of exactly 64 MiB is still accepted.
  if (found.size > kMaxMoovBytes) {
    return fail(fmt::format("MP4 moov box ({} bytes) exceeds 64 MiB safety limit", found.size));
  }
  MoovBox moov;
  moov.start = found.start;
  moov.header_length = 8;
  moov.size = found.size;
  moov.bytes.resize(found.size);
  if (auto read = detail::read_exact_at(*fd, found.start, moov.bytes); !read) return pass(read);
  return std::optional<MoovBox>{std::move(moov)};
}

Result<void> copy_stream_bytes(int reader, int writer, std::uint64_t count,
                               const std::atomic<bool>* cancel) {
  if (count == 0) return {};
  std::vector<std::uint8_t> piece(kStreamPieceBytes);
  std::uint64_t remaining = count;
  // Reads and writes alternate through one 64 KiB buffer; a read may return fewer bytes than
  // asked, so the loop counts only what actually came.
  while (remaining > 0) {
    if (audio_core::cancel_raised(cancel)) return tl::make_unexpected(MediaIoError::cancelled());
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece.size()));
    const ssize_t n = ::read(reader, piece.data(), want);
    if (n < 0) {
      // A read interrupted by a signal is retried, and cancellation is checked again first.
      if (errno == EINTR) continue;
      return io_error();
    }
    // Reaching EOF before `count` bytes means the file is shorter than the caller's offsets
    // promised.
    if (n == 0) {
      return tl::make_unexpected(
          MediaIoError::io_message("Unexpected EOF while streaming MP4 file"));
    }
    if (auto written = write_bytes(writer, std::span(piece).first(static_cast<std::size_t>(n)));
        !written) {
      return written;
    }
    remaining -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> shift_chunk_offsets(std::span<std::uint8_t> moov, std::uint64_t from, std::uint64_t to,
                                 std::uint64_t threshold, std::int64_t delta) {
  // Depth-first over trak/mdia/minf/stbl with an explicit stack, so that a file nesting
  // these boxes deeply cannot exhaust the call stack.
  std::vector<WalkLevel> levels{{from, to}};
  while (!levels.empty()) {
    // `level` refers into the vector, and its position is advanced before the push_back below,
    // which may reallocate and leave it dangling.
    WalkLevel& level = levels.back();
    if (level.position >= level.end) {
      levels.pop_back();
      continue;
    }
    auto header = read_mp4_box_header(moov, level.position, level.end);
    if (!header) return pass(header);
    // An open-ended box ends the walk of its level after it is handled.
    level.position = header->open_ended ? level.end : header->end;
    const auto& type = header->box_type;
    // Only these containers are entered, and any other box is skipped whole, so chunk-offset
    // tables under other containers are left unchanged.
    if (type == mp4_type("trak") || type == mp4_type("mdia") || type == mp4_type("minf") ||
        type == mp4_type("stbl")) {
      levels.push_back({header->payload_start(), header->end});
    } else if (type == mp4_type("stco") || type == mp4_type("co64")) {
      if (auto shifted = shift_entries(moov, *header, type == mp4_type("co64"), threshold, delta);
          !shifted) {
        return shifted;
      }
    }
  }
  return {};
}

Result<void> copy_m4a_metadata(const std::filesystem::path& source,
                               const std::filesystem::path& destination, bool neutralize,
                               const std::atomic<bool>* cancel) {
  return mp4_detail::copy_m4a_metadata_impl(source, destination, neutralize, cancel, {});
}

namespace {

// The destination's moov with the source's metadata merged in, and the source's
// QuickTime-style "meta" appended when the result has no "meta" of its own.
Result<Mp4Bytes> merged_moov(Mp4ByteView source_moov, Mp4ByteView old_moov, bool neutralize) {
  auto merged = merge_ilst_metadata(source_moov, old_moov, neutralize);
  if (!merged) return pass(merged);
  Mp4Bytes& new_moov = *merged;
  // Looks only at direct children after the moov's 8-byte header, so a meta nested under a track
  // does not count.
  auto direct_meta = find_child_box(new_moov, 8, new_moov.size(), mp4_type("meta"));
  if (!direct_meta) return pass(direct_meta);
  if (!*direct_meta) {
    auto mdta = build_mdta_meta_box(source_moov, neutralize);
    if (!mdta) return pass(mdta);
    if (*mdta) {
      // Appending at the end keeps every earlier offset inside the box valid; the moov's size
      // field at offset 0 is then patched to the grown length.
      new_moov.insert(new_moov.end(), (*mdta)->begin(), (*mdta)->end());
      if (auto patched = set_box_size(new_moov, 0, new_moov.size()); !patched) return pass(patched);
    }
  }
  return merged;
}

// Writes the destination with `new_moov` in place of `old_moov` to a temporary file beside
// it, then puts that file in the destination's place.
Result<void> rewrite_with_moov(const std::filesystem::path& destination, const MoovBox& old_moov,
                               const Mp4Bytes& new_moov, const std::atomic<bool>* cancel,
                               const std::function<void(mp4_detail::CopyStage)>& on_stage) {
  using mp4_detail::CopyStage;
  const auto cancelled_error = [] { return tl::make_unexpected(MediaIoError::cancelled()); };
  // The new file is [0, start) copied, the new moov, then [old_end, length) copied; e.g. a
  // 1000-byte moov at 32 in a 5000-byte file gives copies of 32 and 3968 bytes around it.
  const std::uint64_t old_end = old_moov.start + old_moov.size;
  auto temporary = detail::TemporaryFile::create_beside(destination, ".mp4meta.tmp.", ".m4a");
  if (!temporary) return tl::make_unexpected(MediaIoError::io(temporary.error()));
  if (on_stage) on_stage(CopyStage::TemporaryCreated);
  struct stat destination_info {};
  if (::stat(destination.c_str(), &destination_info) != 0) return io_error();
  const auto length = static_cast<std::uint64_t>(destination_info.st_size);
  auto reader = detail::open_for_reading(destination);
  if (!reader) return pass(reader);
  if (on_stage) on_stage(CopyStage::DestinationOpened);

  // The reader starts at offset 0, so this copies everything before the old moov.
  if (auto copied = copy_stream_bytes(reader->get(), temporary->fd(), old_moov.start, cancel);
      !copied) {
    return copied;
  }
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  if (auto written = write_bytes(temporary->fd(), new_moov); !written) return written;
  // Skips the old moov in the reader so that the suffix copy starts right after it.
  if (::lseek(reader->get(), static_cast<off_t>(old_end), SEEK_SET) < 0) return io_error();
  // Guards the subtraction below; a destination that became shorter than its located moov fails
  // here.
  if (length < old_end) return fail("MP4 moov box ends beyond file length");
  if (auto copied = copy_stream_bytes(reader->get(), temporary->fd(), length - old_end, cancel);
      !copied) {
    return copied;
  }
  // The temporary file is closed before the rename, so an error on close fails the copy.
  if (auto error = temporary->close()) return tl::make_unexpected(MediaIoError::io(error));
  reader->reset();
  // This is the last cancellation point before the destination is replaced.
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  if (auto error = temporary->rename_onto(destination)) {
    return tl::make_unexpected(MediaIoError::io(error));
  }
  return {};
}

}  // namespace

Result<void> mp4_detail::copy_m4a_metadata_impl(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                bool neutralize, const std::atomic<bool>* cancel,
                                                const std::function<void(CopyStage)>& on_stage) {
  const auto cancelled_error = [] { return tl::make_unexpected(MediaIoError::cancelled()); };
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  struct stat source_info {};
  // A source that cannot be stat'ed, or one that is the destination itself, leaves the destination
  // alone with success.
  if (::stat(source.c_str(), &source_info) != 0) return {};
  if (source == destination) return {};

  auto source_moov = locate_moov(source, false);
  if (!source_moov) return pass(source_moov);
  if (!*source_moov) return {};
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  auto destination_moov = locate_moov(destination, true);
  if (!destination_moov) return pass(destination_moov);
  if (!*destination_moov) return {};
  const MoovBox& old_moov = **destination_moov;
  // Checked before old_end serves as the shift threshold and as the start of the copied suffix.
  if (old_moov.start > kU64Max - old_moov.size) return fail("MP4 moov end offset overflowed u64");
  const std::uint64_t old_end = old_moov.start + old_moov.size;

  auto merged = merged_moov((*source_moov)->bytes, old_moov.bytes, neutralize);
  if (!merged) return pass(merged);
  Mp4Bytes& new_moov = *merged;
  // Identical bytes mean nothing was added or dropped, so the file is not rewritten.
  if (new_moov == old_moov.bytes) return {};
  if (audio_core::cancel_raised(cancel)) return cancelled_error();

  // The moov's change in size; every chunk offset at or past the old moov's end moves by it. E.g.
  // a moov at 32 of 1000 bytes grown to 1200 gives delta 200 and threshold 1032, so offset 2000
  // becomes 2200 while offset 20 stays.
  const auto delta =
      static_cast<std::int64_t>(new_moov.size()) - static_cast<std::int64_t>(old_moov.size);
  // Starts at 8 to skip the moov's own header, and walks the new bytes, whose offsets still
  // describe the old file layout until shifted.
  if (auto shifted = shift_chunk_offsets(new_moov, 8, new_moov.size(), old_end, delta); !shifted) {
    return shifted;
  }

  return rewrite_with_moov(destination, old_moov, new_moov, cancel, on_stage);
}

std::optional<std::uint64_t> sum_mdat_payload(const std::filesystem::path& path) {
  auto fd = detail::open_for_reading(path);
  if (!fd) return std::nullopt;
  const auto length = detail::file_length(*fd);
  if (!length) return std::nullopt;

  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  // Sixteen bytes, so that a 64-bit size can be read into the second half beside the 8-byte
  // header.
  std::array<std::uint8_t, 16> head{};
  // Unlike walk_top_level, a malformed or unreadable box ends this scan and keeps the total
  // counted so far.
  while (offset <= kU64Max - 8 && offset + 8 <= *length) {
    if (!detail::read_exact_at(*fd, offset, std::span(head).first(8))) break;
    const std::uint32_t size32 = mp4_read_be32(head, 0);
    std::uint64_t size = 0;
    std::uint64_t header_length = 8;
    const bool open_ended = size32 == 0;
    if (size32 == 0) {
      size = *length - offset;
    } else if (size32 == 1) {
      if (offset > kU64Max - 16) return std::nullopt;
      if (*length - offset < 16) break;
      if (!detail::read_exact_at(*fd, offset + 8, std::span(head).subspan(8, 8))) break;
      size = mp4_read_be64(head, 8);
      if (size < 16) break;
      header_length = 16;
    } else if (size32 < 8) {
      break;
    } else {
      size = size32;
    }
    // Clamped to the file length, so a truncated mdat counts only the bytes present; e.g. a
    // 2000-byte mdat at 100 in a 1000-byte file adds 1000 - 108 = 892.
    const std::uint64_t box_end = std::min(saturating_add(offset, size), *length);
    const bool is_mdat = head[4] == 'm' && head[5] == 'd' && head[6] == 'a' && head[7] == 't';
    if (is_mdat) {
      if (box_end >= offset + header_length) {
        total = saturating_add(total, box_end - (offset + header_length));
      }
      if (open_ended) break;
    } else if (open_ended) {
      break;
    }
    offset = box_end;
  }
  // Zero covers both a file without mdat and one whose mdat boxes are all empty.
  if (total == 0) return std::nullopt;
  return total;
}

}  // namespace corvantis::media_io
