/*
 * Removes the first ADTS frame of an AAC file in place. `drop_first_adts_frame` first finds where
 * the audio begins, past any ID3v2 tags, with a stream reader. It then reopens the file read-write
 * and reads the 7-byte header at that offset, taking the frame length from it. Everything after
 * that frame is shifted down over it in 1 MiB pieces, and the file is truncated. The header check
 * comes before any write, so a file without a one-block frame at that spot is left unchanged.
 */
#include "ffmpeg/adts_frames.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <vector>

#include "corvantis/media_io/mp3_gain.hpp"
#include "posix_fd.hpp"

namespace corvantis::media_io::detail {
namespace {

constexpr std::size_t kAdtsHeaderBytes = 7;
// Copying forward in pieces is sound because the destination always sits below the source by the
// same gap, so no byte is overwritten before it has been read.
constexpr std::size_t kMovePieceBytes = std::size_t{1} << 20;

tl::unexpected<MediaIoError> no_frame() {
  return tl::make_unexpected(
      MediaIoError::unsupported("The encoded AAC stream does not start with an ADTS frame"));
}

// The length of the one-block ADTS frame whose header is `header`; none when it is not one.
std::optional<std::uint64_t> one_block_frame_length(const std::array<std::uint8_t, 7>& header) {
  // The 0xF6 mask keeps the sync bits and the two layer bits but ignores the version and
  // protection bits. The layer must be 0.
  if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) return std::nullopt;  // sync, layer 0
  // The 13-bit frame length spans three bytes: the low 2 bits of byte 3, all of byte 4 and the top
  // 3 bits of byte 5. For example, 0x01, 0x80, 0x00 give 2048 + 1024 + 0 = 3072. The length
  // includes the header.
  const std::uint64_t length =
      (std::uint64_t{header[3] & 0x03u} << 11) | (std::uint64_t{header[4]} << 3) | (header[5] >> 5);
  // The block count is stored minus one in the low two bits of byte 6.
  const unsigned blocks = (header[6] & 0x03u) + 1;
  // A length below 7 could not even hold its own header.
  if (length < kAdtsHeaderBytes || blocks != 1) return std::nullopt;
  return length;
}

// Moves the bytes of `fd` from `from` to its end down to `to`, then ends the file there.
std::error_code move_tail_down(int fd, std::uint64_t from, std::uint64_t to) {
  std::vector<std::byte> piece(kMovePieceBytes);
  for (;;) {
    std::size_t count = 0;
    if (auto error = pread_full(fd, piece, from, count)) return error;
    // A read returning no bytes means `from` has passed the end of the file.
    if (count == 0) break;
    std::size_t written = 0;
    // `pwrite` may write only part of the piece, so it loops until all `count` bytes are written,
    // retrying on EINTR.
    while (written < count) {
      const ssize_t n =
          ::pwrite(fd, piece.data() + written, count - written, static_cast<off_t>(to + written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_os_error();
      written += static_cast<std::size_t>(n);
    }
    from += count;
    to += count;
  }
  // `to` now equals the old size minus the frame length, which cuts off the stale copy of the last
  // bytes.
  if (::ftruncate(fd, static_cast<off_t>(to)) != 0) return last_os_error();
  return {};
}

}  // namespace

Result<void> drop_first_adts_frame(const std::filesystem::path& path) {
  std::uint64_t audio_start = 0;
  {
    // The reader is scoped so it is closed before the file is reopened for writing.
    std::ifstream file(path, std::ios::binary);
    if (!file) return tl::make_unexpected(MediaIoError::io(last_os_error()));
    auto skipped = skip_id3v2_tags(file);
    if (!skipped) return tl::make_unexpected(std::move(skipped.error()));
    audio_start = *skipped;
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return tl::make_unexpected(MediaIoError::io(last_os_error()));
  std::array<std::uint8_t, kAdtsHeaderBytes> header{};
  std::size_t count = 0;
  if (auto error =
          pread_full(fd.get(), std::as_writable_bytes(std::span(header)), audio_start, count)) {
    return tl::make_unexpected(MediaIoError::io(error));
  }
  // Fewer than 7 bytes after the tags counts as no frame.
  const auto length = count == header.size() ? one_block_frame_length(header) : std::nullopt;
  if (!length) return no_frame();
  // For example, with audio starting at 100 and a frame 300 long, bytes from 400 onward move to
  // 100 and the file shrinks by 300.
  if (auto error = move_tail_down(fd.get(), audio_start + *length, audio_start)) {
    return tl::make_unexpected(MediaIoError::io(error));
  }
  // Errors from close are reported too, as a close may be where a failed write first shows.
  if (auto error = fd.close_checked()) return tl::make_unexpected(MediaIoError::io(error));
  return {};
}

}  // namespace corvantis::media_io::detail
