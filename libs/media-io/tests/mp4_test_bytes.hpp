#pragma once

// Helpers to build exact MP4 box bytes in tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mp4/mp4_boxes.hpp"

namespace corvantis::media_io::mp4_testing {

inline Mp4Bytes bytes_of(std::string_view text) {
  return Mp4Bytes(text.begin(), text.end());
}

inline Mp4Bytes cat(std::initializer_list<Mp4Bytes> parts) {
  Mp4Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Mp4Bytes be32(std::uint32_t value) {
  Mp4Bytes out;
  mp4_append_be32(out, value);
  return out;
}

inline Mp4Bytes be64(std::uint64_t value) {
  return cat(
      {be32(static_cast<std::uint32_t>(value >> 32)), be32(static_cast<std::uint32_t>(value))});
}

// A box with an 8-byte header whose size field is the real length.
inline Mp4Bytes box(std::string_view type, const Mp4Bytes& payload = {}) {
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), bytes_of(type), payload});
}

// A box with an explicit size field (for broken or open-ended boxes).
inline Mp4Bytes raw_box(std::uint32_t size_field, std::string_view type,
                        const Mp4Bytes& payload = {}) {
  return cat({be32(size_field), bytes_of(type), payload});
}

// A full box: version and flags (zero) before the payload.
inline Mp4Bytes full_box(std::string_view type, const Mp4Bytes& payload = {}) {
  return box(type, cat({be32(0), payload}));
}

inline std::string to_string(const Mp4Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
inline Mp4Bytes from_string(const std::string& text) {
  return Mp4Bytes(text.begin(), text.end());
}

}  // namespace corvantis::media_io::mp4_testing

namespace corvantis::media_io::mp4_testing {

// A plain metadata item with a UTF-8 "data" child.
inline Mp4Bytes item(std::string_view type, std::string_view value) {
  return box(type, box("data", cat({be32(1), be32(0), bytes_of(value)})));
}

// A freeform ("----") item.
inline Mp4Bytes freeform(std::string_view mean, std::string_view name, std::string_view value) {
  return box("----", cat({full_box("mean", bytes_of(mean)), full_box("name", bytes_of(name)),
                          box("data", cat({be32(1), be32(0), bytes_of(value)}))}));
}

inline Mp4Bytes ilst(std::initializer_list<Mp4Bytes> items) {
  return box("ilst", cat(items));
}

inline Mp4Bytes hdlr(std::string_view handler) {
  return full_box("hdlr", cat({be32(0), bytes_of(handler), Mp4Bytes(12, 0), Mp4Bytes(1, 0)}));
}

// moov/udta/meta with an "mdir" handler around `ilst_box`.
inline Mp4Bytes itunes_meta(const Mp4Bytes& ilst_box) {
  return full_box("meta", cat({hdlr("mdir"), ilst_box}));
}

inline Mp4Bytes moov(std::initializer_list<Mp4Bytes> children) {
  return box("moov", cat(children));
}

// A minimal movie header stand-in and a track, so the metadata is not the only child.
inline Mp4Bytes mvhd() {
  return full_box("mvhd", Mp4Bytes(96, 0));
}

// One "keys" entry of QuickTime-style metadata.
inline Mp4Bytes key_entry(std::string_view name) {
  return cat({be32(static_cast<std::uint32_t>(name.size() + 8)), bytes_of("mdta"), bytes_of(name)});
}

inline Mp4Bytes keys(std::initializer_list<Mp4Bytes> entries) {
  return full_box("keys", cat({be32(static_cast<std::uint32_t>(entries.size())), cat(entries)}));
}

// An item of QuickTime-style metadata, typed by its 1-based key index.
inline Mp4Bytes indexed_item(std::uint32_t index, std::string_view value) {
  const Mp4Bytes data = box("data", cat({be32(1), be32(0), bytes_of(value)}));
  return cat({be32(static_cast<std::uint32_t>(data.size() + 8)), be32(index), data});
}

}  // namespace corvantis::media_io::mp4_testing
