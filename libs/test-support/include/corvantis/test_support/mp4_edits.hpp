#pragma once

// An MP4 file's edit list rewritten byte by byte, for tests of files whose edits play only part
// of their media.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvantis::test_support {

inline std::uint32_t be32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

inline void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The offset of the box at `path` (each name a child of the one before) in an MP4 file;
// std::string::npos when there is none.
inline std::size_t mp4_box(const std::string& bytes, std::initializer_list<const char*> path) {
  std::size_t from = 0;
  std::size_t to = bytes.size();
  std::size_t found = std::string::npos;
  for (const char* name : path) {
    found = std::string::npos;
    for (std::size_t at = from; at + 8 <= to; at += be32_at(bytes, at)) {
      if (bytes.compare(at + 4, 4, name) == 0) {
        found = at;
        break;
      }
      if (be32_at(bytes, at) < 8) break;
    }
    if (found == std::string::npos) return found;
    from = found + 8;
    to = found + be32_at(bytes, found);
  }
  return found;
}

// The sound track's edit list (of the first track).
inline std::size_t mp4_edit_list(const std::string& bytes) {
  return mp4_box(bytes, {"moov", "trak", "edts", "elst"});
}

// One entry of an edit list: the media from `media_time` on (in the media's timescale; -1: a
// pause, no media) for `duration` ticks of the movie's timescale.
struct Mp4Edit {
  std::int64_t media_time;
  std::uint32_t duration;
};

// The sound track's one edit replaced by `edits`; the movie box must end the file, so that no
// chunk offset moves (as ffmpeg writes it).
inline std::string with_mp4_edits(std::string bytes, const std::vector<Mp4Edit>& edits) {
  const std::size_t elst = mp4_edit_list(bytes);
  std::string entries;
  for (const Mp4Edit& edit : edits) {
    std::string entry(12, '\0');
    put_be32(entry, 0, edit.duration);
    put_be32(entry, 4, static_cast<std::uint32_t>(edit.media_time));
    put_be32(entry, 8, 0x10000);
    entries += entry;
  }
  const auto grown = static_cast<std::uint32_t>(12 * (edits.size() - 1));
  for (std::size_t box : {elst, mp4_box(bytes, {"moov", "trak", "edts"}),
                          mp4_box(bytes, {"moov", "trak"}), mp4_box(bytes, {"moov"})}) {
    put_be32(bytes, box, be32_at(bytes, box) + grown);
  }
  put_be32(bytes, elst + 12, static_cast<std::uint32_t>(edits.size()));
  bytes.replace(elst + 16, 12, entries);
  return bytes;
}

}  // namespace corvantis::test_support
