/*
 * Writes float samples as a RIFF/WAVE file and carries metadata chunks over from a source WAV. The
 * header is written with zero sizes, any kept source chunks follow the "fmt " chunk, the converted
 * data is written a slice at a time, and the RIFF and "data" sizes are then patched in place with
 * pwrite. Source chunks are found by walking the RIFF chunk list, optionally stripped of
 * ReplayGain, and either written along with new data or spliced into an existing file through a
 * temporary file renamed over it. Sizes are checked against the 32-bit RIFF fields, and kept
 * chunks are left out rather than let a file pass the largest RIFF length.
 */
#include "corvantis/media_io/wav_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/media_io/streamed_samples.hpp"
#include "posix_fd.hpp"
#include "tags/id3v2_replaygain.hpp"
#include "temporary_file.hpp"
#include "wav/wav_format.hpp"
#include "wav/wav_replaygain.hpp"
#include "wav/wav_sample_convert.hpp"

namespace corvantis::media_io {
namespace detail {
namespace {

// Appends low byte first, the order of every RIFF integer field.
void put_u16(std::vector<std::byte>& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

void put_u32(std::vector<std::byte>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
  }
}

// Only the four characters of the id are written; the literal's terminating NUL is not.
void put_tag(std::vector<std::byte>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71}.
void put_subformat(std::vector<std::byte>& out, bool is_float) {
  static constexpr std::array<std::uint8_t, 14> kTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The first two bytes are the format code, 3 for float and 1 for integer PCM, little-endian; the
  // 14 fixed bytes complete the 16-byte GUID.
  out.push_back(static_cast<std::byte>(is_float ? 0x03 : 0x01));
  out.push_back(std::byte{0x00});
  for (const auto b : kTail) out.push_back(static_cast<std::byte>(b));
}

}  // namespace

std::vector<std::byte> wav_header(std::uint16_t channels, std::uint32_t sample_rate,
                                  std::uint16_t bits_per_sample, bool is_float,
                                  std::uint32_t data_bytes) {
  // Float is supported only at 32 bits, which already exceeds 16, so this agrees with
  // wav_header_bytes for every supported format.
  const bool plain = wav_uses_plain_header(bits_per_sample, channels) && !is_float;
  const std::uint32_t header_bytes = plain ? kWavPlainHeaderBytes : kWavExtensibleHeaderBytes;
  // Bits round up to whole bytes; block_align is the bytes of one frame, e.g. 2 channels × 3 bytes
  // = 6, and 48000 Hz then gives a byte rate of 288000.
  const std::uint16_t container_bits = static_cast<std::uint16_t>((bits_per_sample + 7) / 8 * 8);
  const std::uint32_t bytes_per_sample = container_bits / 8u;
  const auto block_align = static_cast<std::uint16_t>(channels * bytes_per_sample);
  const std::uint32_t byte_rate = sample_rate * block_align;

  std::vector<std::byte> out;
  out.reserve(header_bytes);
  put_tag(out, "RIFF");
  // The RIFF size counts everything after "RIFF" and this field: a plain header with 1000 data
  // bytes gives 44 - 8 + 1000 = 1036.
  put_u32(out, header_bytes - 8 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  // The "fmt " body is 16 bytes for plain PCM (tag 1) or 40 for the extensible form (tag 0xFFFE),
  // which adds a 2-byte extension size and 22 bytes; 44 + 24 = 68.
  put_u32(out, plain ? 16 : 40);
  put_u16(out, plain ? 0x0001 : 0xFFFE);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, byte_rate);
  put_u16(out, block_align);
  put_u16(out, container_bits);
  if (!plain) {
    // 22 = valid bits (2) + channel mask (4) + subformat GUID (16); the valid bits are the true
    // depth, the container field above the rounded one.
    put_u16(out, 22);
    put_u16(out, bits_per_sample);
    // One mask bit per channel, lowest first, at most 18 bits: 6 channels give 0x3F. The shift is
    // done in 64 bits.
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    put_u32(out, static_cast<std::uint32_t>((1ull << mask_bits) - 1));
    put_subformat(out, is_float);
  }
  put_tag(out, "data");
  // Writers that stream pass 0 here and patch this field once the data is written.
  put_u32(out, data_bytes);
  return out;
}

}  // namespace detail

namespace {

using detail::UniqueFd;

MediaIoError wav_os_error(std::error_code code) {
  return MediaIoError::wav(system_error_text(code));
}

// Samples converted and written per write call.
constexpr std::size_t kSliceSamples = 8192;

// The sample format of a written file.
struct WavLayout {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
};

// Converts every sample with `convert` and stores its low `Width` bytes little-endian.
template <std::size_t Width, typename Convert>
void convert_into(std::span<const float> slice, std::byte* dst, Convert convert) {
  for (const float s : slice) {
    // The value's two's-complement bits are split little-endian and only the low Width bytes
    // copied, so a 24-bit -1 is written as FF FF FF.
    const auto word = static_cast<std::uint32_t>(convert(s));
    std::array<std::byte, 4> le{
        static_cast<std::byte>(word & 0xFF), static_cast<std::byte>((word >> 8) & 0xFF),
        static_cast<std::byte>((word >> 16) & 0xFF), static_cast<std::byte>((word >> 24) & 0xFF)};
    std::memcpy(dst, le.data(), Width);
    dst += Width;
  }
}

// Converts the slice into `out` (little-endian, B bytes per sample).
void convert_slice(std::span<const float> slice, std::uint16_t bits, bool is_float,
                   std::vector<std::byte>& out) {
  // Resized every slice to exactly slice size × bytes per sample; bits / 8 is exact for the
  // supported widths 16, 24 and 32.
  out.resize(slice.size() * (bits / 8u));
  if (is_float) {
    convert_into<4>(slice, out.data(), [](float s) {
      // Float samples keep their IEEE bit pattern; only non-finite values become 0.
      return std::bit_cast<std::uint32_t>(detail::wav_sample_f32(s));
    });
  } else if (bits == 16) {
    // The block converter gives the same words as wav_sample_s16.
    detail::convert_s16_le(slice, out.data());
  } else if (bits == 24) {
    convert_into<3>(slice, out.data(), [](float s) { return detail::wav_sample_s24(s); });
  } else {
    convert_into<4>(slice, out.data(), [](float s) { return detail::wav_sample_s32(s); });
  }
}

// Overwrites four little-endian bytes at `offset` without moving the file position, retrying after
// EINTR and continuing after a partial write; used to patch size fields once the data is written.
std::error_code pwrite_u32(int fd, std::uint64_t offset, std::uint32_t value) {
  std::array<std::byte, 4> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::last_os_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Refuses a format, channel count, byte rate or size the direct writer cannot write.
Result<void> check_direct_wav(std::size_t sample_count, std::uint16_t channels,
                              std::uint32_t sample_rate, std::uint16_t bits_per_sample,
                              bool is_float) {
  if (!detail::wav_format_supported(bits_per_sample, is_float)) {
    return tl::unexpected(MediaIoError::unsupported(
        "WAV format " + std::to_string(bits_per_sample) +
        "-bit (float=" + (is_float ? "true" : "false") + ") not supported for direct WAV write"));
  }
  if (channels == 0) {
    return tl::unexpected(
        MediaIoError::unsupported("WAV format with 0 channels not supported for direct WAV write"));
  }
  // For example 192000 Hz × 8 channels × 4 bytes gives a byte rate of 6144000; the product is
  // formed in 64 bits so it cannot wrap before the check.
  const std::uint64_t bytes_per_sample = bits_per_sample / 8u;
  const std::uint64_t byte_rate = std::uint64_t{sample_rate} * channels * bytes_per_sample;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        MediaIoError::unsupported("WAV byte rate of " + std::to_string(byte_rate) +
                                  " bytes per second does not fit the 32-bit header field"));
  }
  // The header size decides the data limit: with the 68-byte header, at most 0xFFFFFFFF - 60 data
  // bytes fit.
  const std::uint32_t header_bytes = detail::wav_header_bytes(bits_per_sample, channels);
  const std::uint64_t data_bytes = std::uint64_t{sample_count} * bytes_per_sample;
  if (data_bytes + header_bytes - 8 > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        MediaIoError::wav("WAV data of " + std::to_string(data_bytes) +
                          " bytes exceeds the 4 GiB limit of the RIFF size fields"));
  }
  return {};
}

// The cancel flag, then the format and sizes, checked before a file is written.
Result<void> ready_to_write(std::span<const float> samples, const WavLayout& layout,
                            const std::atomic<bool>* cancel) {
  // The cancel flag is checked first, so a cancelled job reports cancellation even for an
  // unsupported format.
  if (audio_core::cancel_raised(cancel)) return tl::unexpected(MediaIoError::cancelled());
  return check_direct_wav(samples.size(), layout.channels, layout.sample_rate,
                          layout.bits_per_sample, layout.is_float);
}

// What goes between the header's "fmt " chunk and the "data" chunk: `bytes` bytes that
// `write` appends to the file.
struct BeforeData {
  // `bytes` must equal what `write` appends: it places the "data" size field and enters the RIFF
  // size.
  std::uint64_t bytes = 0;
  std::function<Result<void>(int fd)> write;
};

// The next slice of samples to write; empty at the end.
using NextSlice = std::function<std::span<const float>()>;

// What a write read: every sample its slices held, and whether they fit.
struct SlicesWritten {
  std::uint64_t samples = 0;
  bool fitted = true;  // false: the data passed `most_data_bytes`, and only the rest was counted
};

// Writes the header with `before_data` ahead of the "data" chunk, then the slices until they
// end; data that would pass `most_data_bytes` is not written but its samples are still counted.
// The sizes are finalised with what was written, also after a cancel.
Result<SlicesWritten> write_wav_slices(const std::filesystem::path& output, const NextSlice& next,
                                       const WavLayout& layout, const BeforeData& before_data,
                                       const std::atomic<bool>* cancel,
                                       std::uint64_t most_data_bytes) {
  // Exact for every supported width, as check_direct_wav or ready_to_write allowed only 16, 24 and
  // 32 bits.
  const std::uint64_t bytes_per_sample = layout.bits_per_sample / 8u;
  const std::uint32_t header_bytes =
      detail::wav_header_bytes(layout.bits_per_sample, layout.channels);
  // The "data" chunk's own header ends the written header.
  const std::uint32_t data_header_at = header_bytes - 8;

  // An existing file is truncated; mode 0666 is narrowed by the process umask.
  UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return tl::unexpected(wav_os_error(detail::last_os_error()));
  // Written with a data size of 0; both size fields are patched after the loop.
  const auto header = detail::wav_header(layout.channels, layout.sample_rate,
                                         layout.bits_per_sample, layout.is_float, 0);
  const std::span<const std::byte> header_bytes_span(header);
  // Split at the "data" chunk header so the kept chunks land between "fmt " and "data".
  if (auto ec = detail::write_all(fd.get(), header_bytes_span.first(data_header_at))) {
    return tl::unexpected(wav_os_error(ec));
  }
  if (before_data.write) {
    if (auto written = before_data.write(fd.get()); !written) {
      return tl::unexpected(std::move(written.error()));
    }
  }
  if (auto ec = detail::write_all(fd.get(), header_bytes_span.subspan(data_header_at))) {
    return tl::unexpected(wav_os_error(ec));
  }

  std::vector<std::byte> buffer;
  // Room for a full slice at the widest width, 4 bytes per sample.
  buffer.reserve(kSliceSamples * 4);
  std::uint64_t samples_written = 0;
  SlicesWritten read;
  bool cancelled = false;
  for (;;) {
    const std::span<const float> slice = next();
    if (slice.empty()) break;
    // The flag is polled once per slice, after the slice was read; that slice is not written.
    if (audio_core::cancel_raised(cancel)) {
      cancelled = true;
      break;
    }
    // Once a slice would take the data past `most_data_bytes`, it and every later slice are only
    // counted, so the caller learns the full length. With 2 bytes per sample, a limit of 20000 and
    // 8192-sample slices, the first slice (16384 bytes) is written and the second (32768 bytes in
    // all) is not.
    read.samples += slice.size();
    if (!read.fitted || read.samples * bytes_per_sample > most_data_bytes) {
      read.fitted = false;
      continue;
    }
    convert_slice(slice, layout.bits_per_sample, layout.is_float, buffer);
    if (auto ec = detail::write_all(fd.get(), buffer)) return tl::unexpected(wav_os_error(ec));
    samples_written += slice.size();
  }

  // Sizes come from what was written, so after a cancel or cut the file is still a consistent WAV
  // of its data; the caller's checks or `most_data_bytes` keep both within 32 bits.
  const auto written_bytes = static_cast<std::uint32_t>(samples_written * bytes_per_sample);
  const auto riff_bytes =
      static_cast<std::uint32_t>(header_bytes - 8 + before_data.bytes + written_bytes);
  if (auto ec = pwrite_u32(fd.get(), 4, riff_bytes)) return tl::unexpected(wav_os_error(ec));
  // The "data" size field sits 4 bytes before the data, after the kept chunks: a 44-byte header
  // with 100 chunk bytes puts it at 140.
  if (auto ec = pwrite_u32(fd.get(), header_bytes - 4 + before_data.bytes, written_bytes)) {
    return tl::unexpected(wav_os_error(ec));
  }
  // A failure on close is reported like a failed write.
  if (auto ec = fd.close_checked()) return tl::unexpected(wav_os_error(ec));

  // Cancellation is reported only after the sizes are patched and the file closed.
  if (cancelled) return tl::unexpected(MediaIoError::cancelled());
  // Skipped when the data was cut at the limit, since then only a prefix was written and the
  // caller decides.
  if (read.fitted && samples_written % layout.channels != 0) {
    return tl::unexpected(MediaIoError::wav(
        "The number of samples written is not a multiple of the number of channels."));
  }
  return read;
}

// write_wav_direct with `before_data` written ahead of the "data" chunk; the caller checked
// that the sizes fit the RIFF fields.
Result<void> write_wav_file(const std::filesystem::path& output, std::span<const float> samples,
                            const WavLayout& layout, const BeforeData& before_data,
                            const std::atomic<bool>* cancel) {
  std::size_t start = 0;
  // Hands out consecutive subspans of at most kSliceSamples; once `start` reaches the end it
  // returns an empty span, which ends the write.
  const NextSlice next = [&samples, &start] {
    const auto slice = samples.subspan(start, std::min(kSliceSamples, samples.size() - start));
    start += slice.size();
    return slice;
  };
  // No data limit here: ready_to_write in every caller has already bounded the size.
  auto written = write_wav_slices(output, next, layout, before_data, cancel,
                                  std::numeric_limits<std::uint64_t>::max());
  if (!written) return tl::unexpected(std::move(written.error()));
  return {};
}

}  // namespace

Result<void> write_wav_direct(const std::filesystem::path& output, std::span<const float> samples,
                              std::uint16_t channels, std::uint32_t sample_rate,
                              std::uint16_t bits_per_sample, bool is_float,
                              const std::atomic<bool>* cancel) {
  const WavLayout layout{channels, sample_rate, bits_per_sample, is_float};
  // Cancel flag, format and 32-bit size limits are checked before any file is opened.
  if (auto ready = ready_to_write(samples, layout, cancel); !ready) return ready;
  return write_wav_file(output, samples, layout, {}, cancel);
}

Result<void> write_wav(const std::filesystem::path& output, std::span<const float> samples,
                       std::uint16_t channels, std::uint32_t sample_rate,
                       std::uint16_t bits_per_sample, const std::atomic<bool>* cancel) {
  // Integer PCM only.
  return write_wav_direct(output, samples, channels, sample_rate, bits_per_sample, false, cancel);
}

// ---------------------------------------------------------------------------------------------
// Metadata-chunk copy

namespace {

// Larger source chunks are skipped, neither copied nor read into memory for ReplayGain removal.
constexpr std::uint64_t kMaxKeptChunkBytes = 0x2000000;     // 32 MiB
// 0xFFFFFFFF + 8: the RIFF size leaves out the "RIFF" tag and its own field.
constexpr std::uint64_t kMaxWavFileBytes = 0x100000007ull;  // RIFF size 0xFFFFFFFF
constexpr std::size_t kCopyPieceBytes = 8192;

// A source chunk to copy: where its body starts in the source, and its size, which becomes the
// replacement's size when one is used.
struct KeptChunk {
  std::array<std::byte, 4> id;
  std::uint64_t body_offset;
  std::uint32_t size;
  // The body to write in place of the source's (ReplayGain removed).
  std::optional<std::vector<std::byte>> replacement;
};

// Ids compare case-sensitively, hence both ID3 spellings; every other chunk, "data" included, is
// skipped.
bool is_copied_chunk(const std::array<std::byte, 4>& id) {
  static constexpr std::array<const char*, 8> kIds{"ID3 ", "id3 ", "cue ", "iXML",
                                                   "LIST", "acid", "smpl", "bext"};
  for (const char* candidate : kIds) {
    if (std::memcmp(id.data(), candidate, 4) == 0) return true;
  }
  return false;
}

std::uint32_t read_u32le(const std::byte* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

MediaIoError io_error(std::error_code code) {
  return MediaIoError::io(code);
}

MediaIoError short_read_error() {
  return MediaIoError::io_message("Unexpected end of file while copying WAV metadata chunks");
}

// `length` from fstat bounds every chunk walk over the file.
struct OpenedRiff {
  UniqueFd fd;
  std::uint64_t length = 0;
  bool is_wave = false;
};

// Opens a file and checks for the RIFF/WAVE signature. Open, length and read failures are
// errors; a short or foreign file is reported by is_wave = false.
Result<OpenedRiff> open_riff(const std::filesystem::path& file) {
  OpenedRiff riff;
  riff.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!riff.fd.valid()) return tl::unexpected(io_error(detail::last_os_error()));
  struct stat info {};
  if (::fstat(riff.fd.get(), &info) != 0) return tl::unexpected(io_error(detail::last_os_error()));
  riff.length = static_cast<std::uint64_t>(info.st_size);
  // With fewer than 12 bytes there is no room for "RIFF", size and "WAVE"; the file counts as not
  // WAVE, not as an error.
  if (riff.length < 12) return riff;
  std::array<std::byte, 12> head{};
  std::size_t count = 0;
  if (auto ec = detail::pread_full(riff.fd.get(), head, 0, count)) {
    return tl::unexpected(io_error(ec));
  }
  if (count != head.size()) return tl::unexpected(short_read_error());
  // The RIFF size at bytes 4 to 7 is not read; walks use the file length instead.
  riff.is_wave =
      std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
  return riff;
}

struct ChunkHeader {
  std::array<std::byte, 4> id;
  std::uint32_t size;
};

// Reads the chunk header at `position`; none when fewer than 8 bytes remain or the read
// fails (both end a walk quietly).
std::optional<ChunkHeader> read_chunk_header(const OpenedRiff& riff, std::uint64_t position) {
  if (position + 8 > riff.length) return std::nullopt;
  std::array<std::byte, 8> bytes{};
  std::size_t count = 0;
  if (detail::pread_full(riff.fd.get(), bytes, position, count) || count != bytes.size()) {
    return std::nullopt;
  }
  ChunkHeader header{};
  std::memcpy(header.id.data(), bytes.data(), 4);
  header.size = read_u32le(bytes.data() + 4);
  return header;
}

// Copies `count` bytes from `from` at `offset` to the end of `to`, in 8 KiB pieces.
Result<void> copy_range(int from, std::uint64_t offset, std::uint64_t count, int to) {
  std::array<std::byte, kCopyPieceBytes> buffer{};
  // Pieces of at most 8 KiB; a file that ends early is an error, not a shorter copy.
  while (count > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    std::size_t got = 0;
    if (auto ec = detail::pread_full(from, std::span(buffer.data(), want), offset, got)) {
      return tl::unexpected(io_error(ec));
    }
    if (got != want) return tl::unexpected(short_read_error());
    if (auto ec = detail::write_all(to, std::span(buffer.data(), want))) {
      return tl::unexpected(io_error(ec));
    }
    offset += want;
    count -= want;
  }
  return {};
}

// The body of a kept "ID3 ", "id3 " or "LIST" chunk without its ReplayGain items; none
// when the chunk is of another kind or holds none.
Result<std::optional<std::vector<std::byte>>> without_replaygain(const OpenedRiff& riff,
                                                                 const KeptChunk& chunk) {
  // Both ID3 spellings go to the ID3v2 filter; a LIST goes to the INFO filter, which returns none
  // for other list forms, so they are copied unchanged.
  const bool id3 =
      std::memcmp(chunk.id.data(), "ID3 ", 4) == 0 || std::memcmp(chunk.id.data(), "id3 ", 4) == 0;
  const bool list = std::memcmp(chunk.id.data(), "LIST", 4) == 0;
  if (!id3 && !list) return std::optional<std::vector<std::byte>>{};
  // The body is read whole; collect_kept_chunks calls this only for chunks within
  // kMaxKeptChunkBytes.
  std::vector<std::byte> body(chunk.size);
  std::size_t got = 0;
  if (auto ec = detail::pread_full(riff.fd.get(), body, chunk.body_offset, got)) {
    return tl::unexpected(io_error(ec));
  }
  if (got != body.size()) return tl::unexpected(short_read_error());
  return id3 ? detail::id3v2_tag_without_level_items(body)
             : detail::info_list_without_replaygain(body);
}

// The source's chunks to copy and the bytes they add to the destination.
struct KeptChunks {
  std::vector<KeptChunk> chunks;
  std::uint64_t added_bytes = 0;
};

// Walks the source's chunks from byte 12, just past "RIFF", size and "WAVE", keeping copied ids in
// file order.
Result<KeptChunks> collect_kept_chunks(const OpenedRiff& src, bool neutralize_replaygain) {
  KeptChunks kept;
  for (std::uint64_t position = 12;;) {
    const auto header = read_chunk_header(src, position);
    if (!header) break;
    const std::uint64_t body = position + 8;
    // A chunk whose body runs past the end of the file ends the walk; chunks found earlier are
    // kept.
    if (body + header->size > src.length) break;
    const std::uint64_t pad = header->size % 2;
    if (is_copied_chunk(header->id) && header->size <= kMaxKeptChunkBytes) {
      KeptChunk chunk{header->id, body, header->size, std::nullopt};
      if (neutralize_replaygain) {
        auto replaced = without_replaygain(src, chunk);
        if (!replaced) return tl::unexpected(std::move(replaced.error()));
        chunk.replacement = std::move(*replaced);
      }
      // Clamped to the file length, so a missing final pad byte ends the walk at the next header
      // read.
      position = std::min(body + header->size + pad, src.length);
      if (chunk.replacement) {
        if (chunk.replacement->empty()) continue;  // nothing but ReplayGain in it
        chunk.size = static_cast<std::uint32_t>(chunk.replacement->size());
      }
      // Header, body and pad: a 13-byte body adds 8 + 13 + 1 = 22 bytes.
      kept.added_bytes += 8 + chunk.size + chunk.size % 2;
      kept.chunks.push_back(std::move(chunk));
    } else {
      position = std::min(body + header->size + pad, src.length);
    }
  }
  return kept;
}

// Where the destination's "data" chunk starts, when the walk reaches one.
std::optional<std::uint64_t> find_data_chunk(const OpenedRiff& dst) {
  // Returns the offset of the "data" chunk header itself, not of its body.
  for (std::uint64_t position = 12;;) {
    const auto header = read_chunk_header(dst, position);
    if (!header) return std::nullopt;
    if (std::memcmp(header->id.data(), "data", 4) == 0) return position;
    // The same clamped advance as in collect_kept_chunks; a chunk running past the end stops the
    // walk at the next header read.
    position = std::min(position + 8 + header->size + header->size % 2, dst.length);
  }
}

// Appends one kept chunk (header, body, pad byte) to `to`.
Result<void> write_kept_chunk(const OpenedRiff& src, const KeptChunk& chunk, int to) {
  // chunk.size is the replacement's size when one is used, so header and body agree.
  std::vector<std::byte> header(chunk.id.begin(), chunk.id.end());
  for (int i = 0; i < 4; ++i)
    header.push_back(static_cast<std::byte>((chunk.size >> (8 * i)) & 0xFF));
  if (auto ec = detail::write_all(to, header)) return tl::unexpected(io_error(ec));
  if (chunk.replacement) {
    if (auto ec = detail::write_all(to, *chunk.replacement)) return tl::unexpected(io_error(ec));
  } else if (auto copied = copy_range(src.fd.get(), chunk.body_offset, chunk.size, to); !copied) {
    return copied;
  }
  if (chunk.size % 2 != 0) {
    const std::array<std::byte, 1> pad{std::byte{0}};
    if (auto ec = detail::write_all(to, pad)) return tl::unexpected(io_error(ec));
  }
  return {};
}

}  // namespace

Result<void> copy_wav_metadata_chunks(const std::filesystem::path& source,
                                      const std::filesystem::path& destination,
                                      bool neutralize_replaygain) {
  struct stat source_info {};
  // A missing or unreadable source is not an error: nothing is copied.
  if (::stat(source.c_str(), &source_info) != 0) return {};
  // Paths are compared as written, not resolved.
  if (source == destination) return {};

  auto opened_source = open_riff(source);
  if (!opened_source) return tl::unexpected(opened_source.error());
  const OpenedRiff& src = *opened_source;
  // Each early return from here on leaves the destination as it is and reports success.
  if (!src.is_wave) return {};
  auto kept = collect_kept_chunks(src, neutralize_replaygain);
  if (!kept) return tl::unexpected(std::move(kept.error()));
  if (kept->chunks.empty()) return {};

  auto opened_destination = open_riff(destination);
  if (!opened_destination) return tl::unexpected(opened_destination.error());
  const OpenedRiff& dst = *opened_destination;
  if (!dst.is_wave) return {};
  const std::optional<std::uint64_t> data_position = find_data_chunk(dst);
  if (!data_position) return {};
  // Splicing the chunks in would pass the largest RIFF file, so the destination is left without
  // them.
  if (dst.length + kept->added_bytes > kMaxWavFileBytes) return {};

  // out.wav gives out.wav.meta.tmp.
  std::filesystem::path temporary_path = destination;
  temporary_path.replace_extension("wav.meta.tmp");
  auto temporary = detail::TemporaryFile::create(temporary_path);
  if (!temporary) return tl::unexpected(io_error(temporary.error()));

  // The destination up to its "data" chunk comes first, then the kept chunks, then "data" and all
  // after it; the data size field is copied with its chunk and needs no patch.
  if (auto copied = copy_range(dst.fd.get(), 0, *data_position, temporary->fd()); !copied) {
    return copied;
  }
  for (const auto& chunk : kept->chunks) {
    if (auto written = write_kept_chunk(src, chunk, temporary->fd()); !written) return written;
  }
  if (auto copied =
          copy_range(dst.fd.get(), *data_position, dst.length - *data_position, temporary->fd());
      !copied) {
    return copied;
  }
  // Only the RIFF size changes; the check against kMaxWavFileBytes above keeps new_length - 8
  // within 32 bits.
  const std::uint64_t new_length = dst.length + kept->added_bytes;
  const auto riff_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(new_length - 8, std::numeric_limits<std::uint32_t>::max()));
  if (auto ec = pwrite_u32(temporary->fd(), 4, riff_size)) return tl::unexpected(io_error(ec));
  if (auto ec = temporary->close()) return tl::unexpected(io_error(ec));
  // The destination is replaced only after the temporary file was fully written and closed.
  if (auto ec = temporary->rename_onto(destination)) return tl::unexpected(io_error(ec));
  return {};
}

Result<void> write_wav_with_metadata_of(const std::filesystem::path& source,
                                        const std::filesystem::path& output,
                                        std::span<const float> samples, std::uint16_t channels,
                                        std::uint32_t sample_rate, std::uint16_t bits_per_sample,
                                        bool is_float, bool neutralize_replaygain,
                                        const std::atomic<bool>* cancel) {
  const WavLayout layout{channels, sample_rate, bits_per_sample, is_float};
  if (auto ready = ready_to_write(samples, layout, cancel); !ready) return ready;
  struct stat source_info {};
  // With no readable source, or the output as its own source, the file is written without chunks.
  if (::stat(source.c_str(), &source_info) != 0 || source == output) {
    return write_wav_file(output, samples, layout, {}, cancel);
  }
  // A source that is not a WAV still writes the output, just with no chunks.
  auto opened_source = open_riff(source);
  if (!opened_source) return tl::unexpected(opened_source.error());
  const OpenedRiff& src = *opened_source;
  KeptChunks kept;
  if (src.is_wave) {
    auto collected = collect_kept_chunks(src, neutralize_replaygain);
    if (!collected) return tl::unexpected(std::move(collected.error()));
    kept = std::move(*collected);
  }
  // A file that the chunks would take past the largest RIFF file is written without them.
  const std::uint64_t plain_length = detail::wav_header_bytes(bits_per_sample, channels) +
                                     std::uint64_t{samples.size()} * (bits_per_sample / 8u);
  if (kept.chunks.empty() || plain_length + kept.added_bytes > kMaxWavFileBytes) {
    return write_wav_file(output, samples, layout, {}, cancel);
  }
  // The lambda holds `src` and `kept` by reference; write_wav_file calls it while both are alive.
  const BeforeData chunks{kept.added_bytes, [&src, &kept](int fd) -> Result<void> {
                            for (const auto& chunk : kept.chunks) {
                              if (auto written = write_kept_chunk(src, chunk, fd); !written) {
                                return written;
                              }
                            }
                            return {};
                          }};
  return write_wav_file(output, samples, layout, chunks, cancel);
}

namespace {

// Reads `samples` from their start, a slice at a time; the cancel flag stops the reading.
NextSlice slices_of(const StreamedSamples& samples, std::vector<float>& slice,
                    std::uint64_t& offset, const std::atomic<bool>& stop) {
  // The caller's offset is reset, so each returned function reads from the first sample; it
  // advances the offset by each read's count, and a read of 0 gives the empty span that ends the
  // write.
  offset = 0;
  return [&samples, &slice, &offset, &stop] {
    const std::size_t count = samples.read(offset, slice, stop);
    offset += count;
    return std::span<const float>(slice.data(), count);
  };
}

}  // namespace

Result<void> write_wav_streamed(const std::filesystem::path* source,
                                const std::filesystem::path& output, const StreamedSamples& samples,
                                std::uint16_t channels, std::uint32_t sample_rate,
                                std::uint16_t bits_per_sample, bool is_float,
                                bool neutralize_replaygain, const std::atomic<bool>* cancel) {
  const WavLayout layout{channels, sample_rate, bits_per_sample, is_float};
  // With an empty span the size check passes: the length is unknown until the stream is read.
  if (auto ready = ready_to_write({}, layout, cancel); !ready) return ready;
  std::optional<OpenedRiff> opened_source;
  KeptChunks kept;
  struct stat source_info {};
  if (source != nullptr && ::stat(source->c_str(), &source_info) == 0 && *source != output) {
    auto opened = open_riff(*source);
    if (!opened) return tl::unexpected(opened.error());
    opened_source.emplace(std::move(*opened));
    if (opened_source->is_wave) {
      auto collected = collect_kept_chunks(*opened_source, neutralize_replaygain);
      if (!collected) return tl::unexpected(std::move(collected.error()));
      kept = std::move(*collected);
    }
  }
  const std::uint64_t header_bytes = detail::wav_header_bytes(bits_per_sample, channels);
  // The most data the RIFF size fields hold, and with the chunks the largest RIFF file.
  const std::uint64_t most_plain = std::numeric_limits<std::uint32_t>::max() - (header_bytes - 8);
  // Without a cancel flag the reads get a local flag that is never raised.
  const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = cancel != nullptr ? *cancel : never;
  std::vector<float> slice(kSliceSamples);
  std::uint64_t offset = 0;
  // Chunks are tried only when header and chunks alone leave room in the largest RIFF file, so the
  // subtraction below cannot underflow.
  if (!kept.chunks.empty() && kMaxWavFileBytes > header_bytes + kept.added_bytes) {
    // The smaller of the RIFF data limit and what the largest file leaves after header and chunks.
    const std::uint64_t most_with_chunks =
        std::min(most_plain, kMaxWavFileBytes - header_bytes - kept.added_bytes);
    const OpenedRiff& src = *opened_source;
    const BeforeData chunks{kept.added_bytes, [&src, &kept](int fd) -> Result<void> {
                              for (const auto& chunk : kept.chunks) {
                                if (auto written = write_kept_chunk(src, chunk, fd); !written) {
                                  return written;
                                }
                              }
                              return {};
                            }};
    auto written = write_wav_slices(output, slices_of(samples, slice, offset, stop), layout, chunks,
                                    cancel, most_with_chunks);
    if (!written) return tl::unexpected(std::move(written.error()));
    // When the data did not fit, this file holds only a prefix; it is rewritten below from the
    // first sample.
    if (written->fitted) return {};
    // Too long for the chunks: written again without them, as a whole buffer would have been.
    if (written->samples * (bits_per_sample / 8u) > most_plain) {
      return check_direct_wav(written->samples, channels, sample_rate, bits_per_sample, is_float);
    }
  }
  // A fresh reader from the first sample; this also writes the file when there are no chunks or
  // they leave no room.
  auto written = write_wav_slices(output, slices_of(samples, slice, offset, stop), layout, {},
                                  cancel, most_plain);
  if (!written) return tl::unexpected(std::move(written.error()));
  if (written->fitted) return {};
  // Here the data did not fit; check_direct_wav turns the counted length into the size error a
  // whole buffer would get.
  return check_direct_wav(written->samples, channels, sample_rate, bits_per_sample, is_float);
}

}  // namespace corvantis::media_io
