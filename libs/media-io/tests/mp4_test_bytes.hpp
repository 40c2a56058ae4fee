#pragma once

// Helpers to build exact MP4 box bytes in tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/media_io/mp4_boxes.hpp"

namespace corvantis::media_io::testing {

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes be32(std::uint32_t value) {
  Bytes out;
  append_be32(out, value);
  return out;
}

inline Bytes be64(std::uint64_t value) {
  return cat(
      {be32(static_cast<std::uint32_t>(value >> 32)), be32(static_cast<std::uint32_t>(value))});
}

// A box with an 8-byte header whose size field is the real length.
inline Bytes box(std::string_view type, const Bytes& payload = {}) {
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), bytes_of(type), payload});
}

// A box with an explicit size field (for broken or open-ended boxes).
inline Bytes raw_box(std::uint32_t size_field, std::string_view type, const Bytes& payload = {}) {
  return cat({be32(size_field), bytes_of(type), payload});
}

// A full box: version and flags (zero) before the payload.
inline Bytes full_box(std::string_view type, const Bytes& payload = {}) {
  return box(type, cat({be32(0), payload}));
}

inline std::string to_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
inline Bytes from_string(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace corvantis::media_io::testing
