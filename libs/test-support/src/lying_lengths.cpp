/*
 * Builds copies of media files in which one length or count field is overwritten with a huge
 * value. Each patcher finds its field by a marker string or by walking chunks, checks the bytes it
 * needs lie inside the file, and returns nullopt otherwise. lying_lengths holds the fixed table of
 * patchers with their extensions, and lying_lengths_for filters that table.
 */
#include "corvantis/test_support/lying_lengths.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvantis::test_support {
namespace {

using Patched = std::optional<std::string>;

// These readers and writers do no bounds checks; every caller checks the range first.
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}
void put_be32(std::string& b, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
void put_le32(std::string& b, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// Just under 2^31, so the value is still positive when read as a signed 32-bit number.
constexpr std::uint32_t kHuge32 = 0x7FFFFFF0;

// The payload offset of the first chunk `id` of a RIFF or FORM file (chunks from byte 12,
// sizes little- or big-endian, padded to even), or none.
std::optional<std::size_t> chunk_payload(const std::string& b, std::string_view id,
                                         bool big_endian) {
  // Chunks start after the 12-byte RIFF or FORM header. A chunk at 12 with length 17 is followed
  // by one at 12 + 8 + 17 + 1 = 38, because odd lengths are padded. A length that runs past the
  // end stops the loop.
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t length = big_endian ? be32(b, at + 4) : le32(b, at + 4);
    if (b.compare(at, 4, id) == 0) return at + 8;
    at += 8 + length + (length & 1u);
  }
  return std::nullopt;
}

Patched flac_total_samples(const std::string& b) {
  // "fLaC", then the STREAMINFO block header; total samples are the low 36 bits of
  // STREAMINFO bytes 13 to 17.
  if (b.size() < 42 || b.compare(0, 4, "fLaC") != 0 || (b[4] & 0x7F) != 0) return std::nullopt;
  std::string out = b;
  // File byte 21 is STREAMINFO byte 13. Its high nibble is kept, and its low nibble plus bytes 22
  // to 25 become all ones, so all 36 bits are set.
  out[21] = static_cast<char>((static_cast<unsigned char>(out[21]) & 0xF0) | 0x0F);
  put_be32(out, 22, 0xFFFFFFFF);
  return out;
}

Patched wav_data_size(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) return std::nullopt;
  const auto payload = chunk_payload(b, "data", false);
  if (!payload) return std::nullopt;
  std::string out = b;
  // Four bytes before the payload is the chunk's own size field.
  put_le32(out, *payload - 4, kHuge32);
  return out;
}

Patched aiff_frame_count(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "FORM") != 0) return std::nullopt;
  const auto payload = chunk_payload(b, "COMM", true);
  if (!payload || *payload + 6 > b.size()) return std::nullopt;
  std::string out = b;
  // The COMM payload starts with a 2-byte channel count, so the frame count needs payload + 6
  // bytes.
  put_be32(out, *payload + 2, kHuge32);  // after the channel count
  return out;
}

Patched aiff_sound_size(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "FORM") != 0) return std::nullopt;
  const auto payload = chunk_payload(b, "SSND", true);
  if (!payload) return std::nullopt;
  std::string out = b;
  put_be32(out, *payload - 4, kHuge32);
  return out;
}

// The offset just past the first box type `type` (the version byte of a full box).
std::optional<std::size_t> after_box_type(const std::string& b, std::string_view type,
                                          std::size_t needed) {
  // Searches the raw bytes for the type name without walking boxes, so the first match wins. at >=
  // 4 leaves room for a size field before it. needed is how many bytes must follow the type.
  const std::size_t at = b.find(type);
  if (at == std::string::npos || at < 4 || at + 4 + needed > b.size()) return std::nullopt;
  return at + 4;
}

Patched mp4_mdhd_duration(const std::string& b) {
  const auto at = after_box_type(b, "mdhd", 32);
  if (!at) return std::nullopt;
  std::string out = b;
  // Version 1 is followed by 3 flag bytes, 8-byte creation and modification times and a 4-byte
  // timescale, putting the 64-bit duration at +24. Version 0 uses 4-byte times, putting it at +16.
  if (b[*at] == 1) {  // 64-bit times: version/flags, creation, modification, timescale
    put_be32(out, *at + 24, 0x7FFFFFFF);
    put_be32(out, *at + 28, 0xFFFFFFFF);
  } else {
    put_be32(out, *at + 16, 0xFFFFFFFF);
  }
  return out;
}

Patched mp4_stsz_count(const std::string& b) {
  const auto at = after_box_type(b, "stsz", 12);
  if (!at) return std::nullopt;
  std::string out = b;
  put_be32(out, *at + 8, 0xFFFFFFFF);  // after version/flags and the common sample size
  return out;
}

Patched mp4_stco_count(const std::string& b) {
  const auto at = after_box_type(b, "stco", 8);
  if (!at) return std::nullopt;
  std::string out = b;
  // The entry count follows the 4 bytes of version and flags.
  put_be32(out, *at + 4, 0xFFFFFFFF);
  return out;
}

Patched mp3_xing_frames(const std::string& b) {
  // After the tag comes a 4-byte flags word. Bit 0 means a frame count is stored in the next 4
  // bytes.
  std::size_t at = b.find("Xing");
  if (at == std::string::npos) at = b.find("Info");
  if (at == std::string::npos || at + 12 > b.size()) return std::nullopt;
  if ((be32(b, at + 4) & 1u) == 0) return std::nullopt;  // no frame count stored
  std::string out = b;
  put_be32(out, at + 8, kHuge32);
  return out;
}

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, starting at 0 and with no final
// inversion. The table is built on first use.
std::uint32_t ogg_crc(const std::string& page) {
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    return table;
  }();
  std::uint32_t crc = 0;
  for (const char c : page) {
    crc = (crc << 8) ^ kTable[((crc >> 24) ^ static_cast<unsigned char>(c)) & 0xFFu];
  }
  return crc;
}

Patched ogg_last_granule(const std::string& b) {
  const std::size_t at = b.rfind("OggS");
  if (at == std::string::npos || at + 27 > b.size()) return std::nullopt;
  const std::size_t segments = static_cast<unsigned char>(b[at + 26]);
  if (at + 27 + segments > b.size()) return std::nullopt;
  // A page is 27 header bytes, then the segment table, then as many payload bytes as its lacing
  // values add up to.
  std::size_t length = 27 + segments;
  for (std::size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(b[at + 27 + i]);
  if (at + length > b.size()) return std::nullopt;
  std::string out = b;
  // The 64-bit granule position becomes 0x0FFFFFFFFFFFFF00. The checksum is computed over the
  // patched page with its own field zeroed, then stored.
  put_le32(out, at + 6, 0xFFFFFF00);
  put_le32(out, at + 10, 0x0FFFFFFF);
  std::string page = out.substr(at, length);
  put_le32(page, 22, 0);
  put_le32(out, at + 22, ogg_crc(page));
  return out;
}

}  // namespace

const std::vector<LyingLength>& lying_lengths() {
  static const std::vector<LyingLength> kAll = {
      {"FLAC total samples", "flac", flac_total_samples},
      {"WAV data size", "wav", wav_data_size},
      {"AIFF frame count", "aiff", aiff_frame_count},
      {"AIFF sound data size", "aiff", aiff_sound_size},
      {"MP4 mdhd duration", "m4a", mp4_mdhd_duration},
      {"MP4 stsz sample count", "m4a", mp4_stsz_count},
      {"MP4 stco chunk count", "m4a", mp4_stco_count},
      {"MP3 Xing frame count", "mp3", mp3_xing_frames},
      {"Ogg granule position", "ogg", ogg_last_granule},
  };
  return kAll;
}

std::vector<LyingLength> lying_lengths_for(std::string_view extension) {
  std::vector<LyingLength> found;
  for (const auto& entry : lying_lengths()) {
    // The comparison is exact and case-sensitive, so "M4A" matches nothing. Matches keep the
    // table's order.
    if (extension == entry.extension) found.push_back(entry);
  }
  return found;
}

}  // namespace corvantis::test_support
