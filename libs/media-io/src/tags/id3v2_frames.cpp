#include "tags/id3v2_frames.hpp"

#include <algorithm>
#include <array>

namespace corvantis::media_io::detail {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kExtendedHeaderFlag = 0x40;  // versions 2.3 and 2.4
constexpr std::uint8_t kWholeTagCompressed = 0x40;  // version 2.2
constexpr std::uint16_t kV23CrcPresent = 0x8000;    // in the extended header's flags
constexpr std::uint8_t kV24UpdateFlag = 0x40;       // extended header flags of version 2.4
constexpr std::uint8_t kV24CrcFlag = 0x20;
constexpr std::size_t kV23CrcExtendedHeaderBytes = 14;

std::uint32_t big_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

std::uint32_t syncsafe(Bytes bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 7) | (bytes[at + i] & 0x7Fu);
  return value;
}

void put_big_endian(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void put_syncsafe(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (21 - 7 * i)) & 0x7F);
}

// The bytes with the unsynchronisation undone: the zero byte after each 0xFF dropped.
std::vector<std::uint8_t> resynchronised(Bytes bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

// The bytes unsynchronised: a zero byte after each 0xFF followed by a zero byte, by a byte of
// 0xE0 or more, or by nothing (the padding or the end of the tag come next).
std::vector<std::uint8_t> unsynchronised(Bytes bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + bytes.size() / 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF &&
        (i + 1 == bytes.size() || bytes[i + 1] == 0x00 || bytes[i + 1] >= 0xE0)) {
      out.push_back(0x00);
    }
  }
  return out;
}

// The CRC-32 of ISO 3309 that the extended header's checksum is.
std::uint32_t crc32(Bytes bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool is_frame_id(Bytes bytes, std::size_t at, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = bytes[at + i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Where a frame may end: the end of the frames, the padding, or the next frame's header.
bool frame_boundary(Bytes data, std::size_t at, std::size_t id_bytes) {
  return at == data.size() || (at < data.size() && data[at] == 0) ||
         (at + id_bytes <= data.size() && is_frame_id(data, at, id_bytes));
}

// Text of `bytes` in the frame text encoding `encoding` up to its terminator, characters outside
// ASCII as '?'.
std::string decoded_text(std::uint8_t encoding, Bytes bytes) {
  std::string text;
  if (encoding == 0 || encoding == 3) {
    for (const std::uint8_t c : bytes) {
      if (c == 0) break;
      text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
  }
  bool big_endian_text = encoding == 2;
  std::size_t at = 0;
  if (encoding == 1 && bytes.size() >= 2) {
    big_endian_text = bytes[0] == 0xFE && bytes[1] == 0xFF;
    if ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) at = 2;
  }
  for (; at + 1 < bytes.size(); at += 2) {
    const unsigned unit =
        big_endian_text ? (bytes[at] << 8) | bytes[at + 1] : (bytes[at + 1] << 8) | bytes[at];
    if (unit == 0) break;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

// The body of a frame as a reader sees it (its flags' extra bytes passed over, its own
// unsynchronisation undone); none when it is compressed or encrypted.
std::optional<std::vector<std::uint8_t>> readable_body(const Id3v2Tag& tag, Bytes frame,
                                                       std::size_t header_bytes) {
  Bytes body = frame.subspan(header_bytes);
  if (tag.major == 3) {
    const std::uint8_t format = frame[9];
    if ((format & 0xC0) != 0) return std::nullopt;
    if ((format & 0x20) != 0) body = body.subspan(std::min<std::size_t>(1, body.size()));
  } else if (tag.major == 4) {
    const std::uint8_t format = frame[9];
    if ((format & 0x0C) != 0) return std::nullopt;
    const std::size_t extra = ((format & 0x40) != 0 ? 1 : 0) + ((format & 0x01) != 0 ? 4 : 0);
    body = body.subspan(std::min(extra, body.size()));
    if ((format & 0x02) != 0 || tag.unsynchronised()) return resynchronised(body);
  }
  return std::vector<std::uint8_t>(body.begin(), body.end());
}

// The description of a user text or comment frame.
std::optional<std::string> description_of(const Id3v2Tag& tag, const std::string& id, Bytes frame,
                                          std::size_t header_bytes) {
  std::size_t text_at = 0;
  if (id == "TXXX" || id == "TXX") {
    text_at = 1;
  } else if (id == "COMM" || id == "COM") {
    text_at = 4;  // the encoding, then a language of 3 characters
  } else {
    return std::nullopt;
  }
  const auto body = readable_body(tag, frame, header_bytes);
  if (!body || body->size() < text_at) return std::nullopt;
  return decoded_text((*body)[0], Bytes(*body).subspan(text_at));
}

// A frame's stated body size at `at`; version 2.4 sizes are synchsafe, but some writers stored
// them as plain numbers: where only the plain reading ends on a frame boundary, it is taken.
std::size_t frame_body_size(const Id3v2Tag& tag, std::size_t at, std::size_t header_bytes) {
  const Bytes data(tag.data);
  if (tag.major == 2) return big_endian(data, at + 3, 3);
  const std::uint32_t plain = big_endian(data, at + 4, 4);
  if (tag.major == 3) return plain;
  const std::uint32_t synchsafe = syncsafe(data, at + 4);
  const std::size_t start = at + header_bytes;
  const bool synchsafe_fits = (plain & 0x80808080u) == 0 && start + synchsafe <= data.size() &&
                              frame_boundary(data, start + synchsafe, 4);
  if (synchsafe_fits || start + plain > data.size() || !frame_boundary(data, start + plain, 4)) {
    return synchsafe;
  }
  return plain;
}

// The extended header's length at the start of the tag's data; none when it does not fit.
std::optional<std::size_t> extended_header_length(const Id3v2Tag& tag) {
  if (tag.major == 2 || (tag.flags & kExtendedHeaderFlag) == 0) return 0;
  const Bytes data(tag.data);
  if (data.size() < 6) return std::nullopt;
  const std::size_t length = tag.major == 3 ? 4 + big_endian(data, 0, 4) : syncsafe(data, 0);
  if (length < 6 || length > data.size()) return std::nullopt;
  return length;
}

bool read_frames(Id3v2Tag& tag) {
  const Bytes data(tag.data);
  const std::size_t id_bytes = tag.major == 2 ? 3 : 4;
  const std::size_t header_bytes = tag.major == 2 ? 6 : 10;
  std::size_t at = tag.extended_header_bytes;
  while (at + header_bytes <= data.size() && data[at] != 0) {
    if (!is_frame_id(data, at, id_bytes)) return false;
    const std::size_t body = frame_body_size(tag, at, header_bytes);
    if (body > data.size() - at - header_bytes) return false;
    Id3v2Frame frame;
    frame.id.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + id_bytes));
    frame.offset = at;
    frame.length = header_bytes + body;
    frame.description = description_of(tag, frame.id, data.subspan(at, frame.length), header_bytes);
    tag.frames.push_back(std::move(frame));
    at += header_bytes + body;
  }
  tag.frames_end = at;
  return true;
}

}  // namespace

std::optional<Id3v2Tag> read_id3v2_tag(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kId3v2HeaderBytes || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') {
    return std::nullopt;
  }
  Id3v2Tag tag;
  tag.major = bytes[3];
  tag.revision = bytes[4];
  tag.flags = bytes[5];
  if (tag.major < 2 || tag.major > 4 || tag.revision == 0xFF ||
      ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) != 0 ||
      (tag.major == 2 && (tag.flags & kWholeTagCompressed) != 0)) {
    return std::nullopt;
  }
  const std::size_t size = syncsafe(bytes, 6);
  if (size > bytes.size() - kId3v2HeaderBytes) return std::nullopt;
  const Bytes stored = bytes.subspan(kId3v2HeaderBytes, size);
  tag.stored_bytes = size;
  if (tag.major < 4 && tag.unsynchronised()) {
    tag.data = resynchronised(stored);
  } else {
    tag.data.assign(stored.begin(), stored.end());
  }
  const auto extended = extended_header_length(tag);
  if (!extended) return std::nullopt;
  tag.extended_header_bytes = *extended;
  if (!read_frames(tag)) return std::nullopt;
  return tag;
}

namespace {

// The extended header of `tag` with its padding size and its checksum over `frames` (and, in
// version 2.4, `padding` zero bytes after them) made true.
std::vector<std::uint8_t> extended_header_for(const Id3v2Tag& tag, Bytes frames,
                                              std::size_t padding) {
  std::vector<std::uint8_t> header(
      tag.data.begin(), tag.data.begin() + static_cast<std::ptrdiff_t>(tag.extended_header_bytes));
  if (header.empty()) return header;
  if (tag.major == 3) {
    put_big_endian(header.data() + 6, static_cast<std::uint32_t>(padding));
    if ((big_endian(header, 4, 2) & kV23CrcPresent) != 0 &&
        header.size() >= kV23CrcExtendedHeaderBytes) {
      put_big_endian(header.data() + 10, crc32(frames));
    }
    return header;
  }
  // Version 2.4: size, the count of flag bytes (1), the flags, then each set flag's data.
  const std::uint8_t flags = header[5];
  std::size_t at = 6;
  if ((flags & kV24UpdateFlag) != 0) at += 1;
  if ((flags & kV24CrcFlag) != 0 && at + 6 <= header.size() && header[at] == 5) {
    std::vector<std::uint8_t> covered(frames.begin(), frames.end());
    covered.resize(covered.size() + padding, 0);
    const std::uint32_t crc = crc32(covered);
    header[at + 1] = static_cast<std::uint8_t>(crc >> 28);
    put_syncsafe(header.data() + at + 2, crc & 0x0FFFFFFFu);
  }
  return header;
}

// The tag's data after the header as stored: the extended header and the frames (unsynchronised
// where the whole tag is), then `padding` zero bytes.
std::vector<std::uint8_t> stored_data(const Id3v2Tag& tag, Bytes frames, std::size_t padding) {
  std::vector<std::uint8_t> plain = extended_header_for(tag, frames, padding);
  plain.insert(plain.end(), frames.begin(), frames.end());
  std::vector<std::uint8_t> out =
      tag.major < 4 && tag.unsynchronised() ? unsynchronised(plain) : std::move(plain);
  out.resize(out.size() + padding, 0);
  return out;
}

}  // namespace

std::vector<std::uint8_t> write_id3v2_tag(const Id3v2Tag& tag, const std::vector<bool>& keep) {
  std::vector<std::uint8_t> frames;
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    if (i < keep.size() && !keep[i]) continue;
    const auto bytes = tag.bytes_of(tag.frames[i]);
    frames.insert(frames.end(), bytes.begin(), bytes.end());
  }
  // The padding that keeps the tag's length; the extended header of version 2.3 states it, and
  // where the tag is unsynchronised that statement may change the length it is made for.
  const std::size_t stated_size = tag.stored_bytes;
  std::size_t padding = 0;
  std::vector<std::uint8_t> data;
  for (int round = 0; round < 3; ++round) {
    data = stored_data(tag, frames, padding);
    if (tag.has_footer() || data.size() == stated_size) break;
    const std::size_t unpadded = data.size() - padding;
    const std::size_t wanted = unpadded <= stated_size ? stated_size - unpadded : 0;
    if (wanted == padding) break;
    padding = wanted;
  }
  std::vector<std::uint8_t> out{'I', 'D', '3', tag.major, tag.revision, tag.flags, 0, 0, 0, 0};
  put_syncsafe(out.data() + 6, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (tag.has_footer()) {
    std::vector<std::uint8_t> footer(out.begin(),
                                     out.begin() + static_cast<std::ptrdiff_t>(kId3v2HeaderBytes));
    footer[0] = '3';
    footer[1] = 'D';
    footer[2] = 'I';
    out.insert(out.end(), footer.begin(), footer.end());
  }
  return out;
}

}  // namespace corvantis::media_io::detail
