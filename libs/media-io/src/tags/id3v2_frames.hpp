#pragma once

// Private to the media module: an ID3v2 tag (versions 2.2, 2.3 and 2.4) read as its frames, the
// bytes of each as stored, so that a tag can be written again with some frames left out and
// every other one as it was, and two tags compared frame by frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvantis::media_io::detail {

inline constexpr std::size_t kId3v2HeaderBytes = 10;

// One frame: where it lies in the tag's data and what it is.
struct Id3v2Frame {
  std::string id;          // 3 characters in version 2.2, 4 from 2.3 on
  std::size_t offset = 0;  // of its header in Id3v2Tag::data
  std::size_t length = 0;  // header and body
  // The description of a user text frame (TXXX, TXX) or a comment frame (COMM, COM), its
  // characters outside ASCII as '?'; none for other frames and where the body cannot be read
  // (compressed or encrypted).
  std::optional<std::string> description;
};

struct Id3v2Tag {
  std::uint8_t major = 0;  // 2, 3 or 4
  std::uint8_t revision = 0;
  std::uint8_t flags = 0;
  // What follows the header up to the end the header states, with the unsynchronisation of the
  // whole tag (versions 2.2 and 2.3) undone: the extended header, the frames, the padding.
  std::vector<std::uint8_t> data;
  std::size_t stored_bytes = 0;  // what the header states (the unsynchronised length)
  std::size_t extended_header_bytes = 0;
  std::vector<Id3v2Frame> frames;  // in their order
  std::size_t frames_end = 0;      // where the padding starts in `data`

  bool unsynchronised() const { return (flags & 0x80) != 0; }
  bool has_footer() const { return major == 4 && (flags & 0x10) != 0; }
  // The frame's bytes (header and body) as stored in `data`.
  std::span<const std::uint8_t> bytes_of(const Id3v2Frame& frame) const {
    return std::span<const std::uint8_t>(data).subspan(frame.offset, frame.length);
  }
};

// The tag at the start of `bytes` (which may go on past it), or none when it is no ID3v2 tag of
// a version read here, is compressed as a whole (version 2.2), or its frames do not fit in it.
std::optional<Id3v2Tag> read_id3v2_tag(std::span<const std::uint8_t> bytes);

// `tag` written again with only the frames for which `keep` is true, each as it was; its
// version, flags and extended header kept (the extended header's padding size and checksum made
// true again). Without a footer the tag keeps its length, the frames left out turning into
// padding, as far as the tag's unsynchronisation allows.
std::vector<std::uint8_t> write_id3v2_tag(const Id3v2Tag& tag, const std::vector<bool>& keep);

}  // namespace corvantis::media_io::detail
