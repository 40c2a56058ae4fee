#pragma once

// ID3v2 tags (versions 2.2, 2.3 and 2.4) built byte by byte, for tests of files that carry them.

#include <cstdint>
#include <string>
#include <vector>

namespace corvantis::test_support {

// The body of a text frame ("T..." but the user text frame), Latin-1.
inline std::string id3v2_text(const std::string& text) {
  return std::string(1, '\0') + text;
}

// The body of a user text frame (TXXX, TXX), Latin-1.
inline std::string id3v2_user_text(const std::string& description, const std::string& value) {
  return std::string(1, '\0') + description + '\0' + value;
}

// The body of a comment frame (COMM, COM) in English, Latin-1.
inline std::string id3v2_comment(const std::string& description, const std::string& text) {
  return std::string(1, '\0') + "eng" + description + '\0' + text;
}

// A 28-bit number as four 7-bit groups, the most significant first.
inline std::string id3v2_synchsafe(std::uint32_t value) {
  std::string out;
  for (int shift : {21, 14, 7, 0}) out.push_back(static_cast<char>((value >> shift) & 0x7F));
  return out;
}

inline std::string id3v2_big_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One frame of a tag of version 2.`major`: its id (3 characters in 2.2, 4 after), its size as
// that version writes it (`plain_size`: a version 2.4 size written as a plain number, as some
// writers did), its two flag bytes (none in 2.2), its body.
inline std::string id3v2_frame(int major, const std::string& id, const std::string& body,
                               std::uint16_t flags = 0, bool plain_size = false) {
  const auto size = static_cast<std::uint32_t>(body.size());
  if (major == 2) return id + id3v2_big_endian(size, 3) + body;
  const std::string stated =
      major == 4 && !plain_size ? id3v2_synchsafe(size) : id3v2_big_endian(size, 4);
  return id + stated + id3v2_big_endian(flags, 2) + body;
}

// A tag of version 2.`major` holding `data` (the extended header, if any, and the frames as they
// are to be stored) and `padding` zero bytes; a footer after it where `flags` says so (0x10).
inline std::string id3v2_tag(int major, const std::string& data, std::size_t padding = 0,
                             std::uint8_t flags = 0) {
  const auto size = static_cast<std::uint32_t>(data.size() + padding);
  const std::string fields =
      std::string{static_cast<char>(major), '\0', static_cast<char>(flags)} + id3v2_synchsafe(size);
  std::string tag = "ID3" + fields + data + std::string(padding, '\0');
  if ((flags & 0x10) != 0) tag += "3DI" + fields;
  return tag;
}

// `bytes` unsynchronised: a zero byte after each 0xFF followed by a zero byte, by a byte of 0xE0
// or more, or by nothing.
inline std::string id3v2_unsynchronised(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && (next == 0 || next >= 0xE0)) {
      out.push_back('\0');
    }
  }
  return out;
}

// The frames of one tag in the order they are stored, each either kept or an item that names
// the file's level, in the layout of version 2.`major`.
struct Id3v2Frames {
  std::string all;
  std::string kept;
  void add(int major, const std::string& id, const std::string& body, bool level,
           std::uint16_t flags = 0, bool plain_size = false) {
    const std::string frame = id3v2_frame(major, id, body, flags, plain_size);
    all += frame;
    if (!level) kept += frame;
  }
};

// Frames of version 2.3 or 2.4: texts that exist only in version 2.4 stored beside ReplayGain,
// Sound Check and mp3gain items, a plain comment and a user text that are none of them.
inline Id3v2Frames id3v2_frames_with_level_items(int major) {
  Id3v2Frames f;
  f.add(major, "TIT2", id3v2_text("Night Drive"), false);
  f.add(major, "TXXX", id3v2_user_text("REPLAYGAIN_TRACK_GAIN", "+3.48 dB"), true);
  f.add(major, "TMOO", id3v2_text("Dark"), false);
  f.add(major, "COMM", id3v2_comment("iTunNORM", " 00000A2C 00000A2C 00003B2B"), true);
  f.add(major, "TPRO", id3v2_text("2020 Corvid Records"), false);
  f.add(major, "TXXX", id3v2_user_text("MP3GAIN_MINMAX", "101,210"), true);
  f.add(major, "TDRL", id3v2_text("2020-01-02"), false);
  f.add(major, "COMM", id3v2_comment("", "warm-up opener"), false);
  f.add(major, "RGAD", std::string(8, '\x01'), true);
  f.add(major, "TDTG", id3v2_text("2021-03-04T05:06:07"), false);
  f.add(major, "TXXX", id3v2_user_text("DJ_NOTE", "peak time"), false);
  f.add(major, "RVA2", std::string("track\0", 6) + std::string(4, '\x02'), true);
  f.add(major, "TXXX", id3v2_user_text("replaygain_album_peak", "0.98"), true);
  return f;
}

}  // namespace corvantis::test_support
