// The container a file's first bytes name. Each signature below is one that the library's own
// content probe gives its demuxer the top score for, so choosing that demuxer at once opens the
// file exactly as the probe would, without running every demuxer's probe over the data.
// Anything less certain is left to the probe.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "ffmpeg/ffmpeg.hpp"
#include "mp3/mp3_frame.hpp"

namespace corvantis::media_io {

namespace {

// Enough for every signature below, and for three MPEG audio frames.
constexpr std::size_t kHeadBytes = 8192;
constexpr std::size_t kId3HeaderBytes = 10;

using Bytes = std::span<const std::uint8_t>;

// Up to `size` bytes from `offset` (fewer at the end of the file; none on a read error).
std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool has_text(Bytes data, std::size_t offset, std::string_view text) {
  return offset <= data.size() && data.size() - offset >= text.size() &&
         std::memcmp(data.data() + offset, text.data(), text.size()) == 0;
}

std::uint32_t big_endian_24(Bytes data, std::size_t offset) {
  return (std::uint32_t{data[offset]} << 16) | (std::uint32_t{data[offset + 1]} << 8) |
         data[offset + 2];
}

std::uint32_t little_endian_32(Bytes data, std::size_t offset) {
  return std::uint32_t{data[offset]} | (std::uint32_t{data[offset + 1]} << 8) |
         (std::uint32_t{data[offset + 2]} << 16) | (std::uint32_t{data[offset + 3]} << 24);
}

bool all_zero(Bytes data, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// A voice-recorder file that carries a plain WAV header ahead of its own data; the probe gives
// its demuxer the top score and the WAV demuxer one less.
bool is_act_recording(Bytes head) {
  return head.size() >= 512 && little_endian_32(head, 16) == 16 && all_zero(head, 44, 256) &&
         head[256] == 0x84 && all_zero(head, 264, 512);
}

// The length of an ID3v2 tag starting the data (footer included), or none.
std::optional<std::uint64_t> id3v2_length(Bytes head) {
  if (head.size() < kId3HeaderBytes || !has_text(head, 0, "ID3") || head[3] == 0xFF ||
      head[4] == 0xFF || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) {
    return std::nullopt;
  }
  const std::uint64_t size = (std::uint64_t{head[6]} << 21) | (std::uint64_t{head[7]} << 14) |
                             (std::uint64_t{head[8]} << 7) | head[9];
  return kId3HeaderBytes + size + ((head[5] & 0x10) != 0 ? kId3HeaderBytes : 0);
}

// A FLAC stream header whose STREAMINFO block is plausible (block sizes and sample rate).
bool is_flac_stream(Bytes data) {
  if (data.size() < 4 + 4 + 13 || !has_text(data, 0, "fLaC")) return false;
  const unsigned type = data[4] & 0x7Fu;
  const std::uint32_t size = big_endian_24(data, 5);
  const unsigned min_block = (unsigned{data[8]} << 8) | data[9];
  const unsigned max_block = (unsigned{data[10]} << 8) | data[11];
  const std::uint32_t sample_rate = big_endian_24(data, 18) >> 4;
  return type == 0 && size == 34 && min_block >= 16 && max_block >= min_block && sample_rate != 0 &&
         sample_rate <= 655350;
}

// Three Layer III frames in a row from the first byte, each agreeing with the next.
bool is_mp3_stream(Bytes data) {
  std::size_t offset = 0;
  for (int frame = 0; frame < 2; ++frame) {
    const auto length = layer3_frame_length(data, offset);
    if (!length) return false;
    offset += *length;
  }
  return true;
}

// What follows a leading ID3v2 tag, or the start of a file without one.
const char* audio_stream_format(Bytes data) {
  if (is_flac_stream(data)) return "flac";
  if (is_mp3_stream(data)) return "mp3";
  return nullptr;
}

// An ISO media file: a leading "ftyp" box whose brand is not an image format.
bool is_iso_media(Bytes head) {
  return head.size() >= 12 && has_text(head, 4, "ftyp") && !has_text(head, 8, "jp2 ") &&
         !has_text(head, 8, "jxl ");
}

const char* container_name(int fd, Bytes head) {
  if ((has_text(head, 0, "RIFF") && has_text(head, 8, "WAVE") && !is_act_recording(head)) ||
      (has_text(head, 0, "RF64") && has_text(head, 8, "WAVEds64"))) {
    return "wav";
  }
  if (has_text(head, 0, "FORM") && (has_text(head, 8, "AIFF") || has_text(head, 8, "AIFC"))) {
    return "aiff";
  }
  if (head.size() >= 6 && has_text(head, 0, std::string_view("OggS\0", 5)) && head[5] <= 0x07) {
    return "ogg";
  }
  if (has_text(head, 0, "caff") && head.size() >= 6 && head[4] == 0 && head[5] == 1) return "caf";
  if (is_iso_media(head)) return "mov";
  if (const auto tag = id3v2_length(head)) {
    std::array<std::uint8_t, kHeadBytes> after{};
    const std::size_t got = read_at(fd, *tag, after.data(), after.size());
    return audio_stream_format(Bytes(after.data(), got));
  }
  return audio_stream_format(head);
}

}  // namespace

const AVInputFormat* container_named_by_magic(int fd) {
  std::array<std::uint8_t, kHeadBytes> head{};
  const std::size_t got = read_at(fd, 0, head.data(), head.size());
  const char* name = container_name(fd, Bytes(head.data(), got));
  return name != nullptr ? av_find_input_format(name) : nullptr;
}

}  // namespace corvantis::media_io
