#pragma once

// The ReplayGain fields of an MP3's LAME extension set byte by byte, for tests of files whose
// encoder stated the stream's level there.

#include <cstdint>
#include <string>

namespace corvantis::test_support {

// CRC-16 of the LAME extension: polynomial 0x8005, least significant bit first, starting at 0
// (the check value of "123456789" is 0xBB3D).
inline std::uint16_t lame_crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
  }
  return crc;
}

// Where the LAME extension of the header frame at `frame` in `mp3` starts (an MPEG-1 stereo
// frame whose Info or Xing tag holds every field, as ffmpeg writes it).
inline std::size_t lame_extension_at(std::size_t frame) {
  return frame + 4 + 32 + 8 + 4 + 4 + 100 + 4;
}

// `mp3` with the peak, radio gain and audiophile gain of the LAME extension of its header frame
// (at `frame`) set to `fields` (8 bytes) and the extension's checksum over the frame's bytes
// before it made true again.
inline std::string with_lame_level_fields(std::string mp3, std::size_t frame,
                                          const std::string& fields) {
  const std::size_t lame = lame_extension_at(frame);
  mp3.replace(lame + 11, 8, fields);
  const std::uint16_t crc = lame_crc16(mp3.substr(frame, lame + 34 - frame));
  mp3[lame + 34] = static_cast<char>(crc >> 8);
  mp3[lame + 35] = static_cast<char>(crc & 0xFF);
  return mp3;
}

}  // namespace corvantis::test_support
