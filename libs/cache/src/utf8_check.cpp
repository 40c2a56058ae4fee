#include "utf8_check.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvantis::cache::detail {

std::string Utf8Fault::to_string() const {
  if (error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Fault> check_utf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < size) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t second_lo = 0x80;
    std::uint8_t second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) second_lo = 0xA0;  // no overlong forms
      if (lead == 0xED) second_hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) second_lo = 0x90;  // no overlong forms
      if (lead == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return Utf8Fault{i, 1};
    }
    // Each following byte must be a continuation byte; the second one within the
    // lead's own range. The bad sequence is as long as its good part.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= size) return Utf8Fault{i, std::nullopt};
      const std::uint8_t byte = at(i + k);
      const std::uint8_t lo = k == 1 ? second_lo : 0x80;
      const std::uint8_t hi = k == 1 ? second_hi : 0xBF;
      if (byte < lo || byte > hi) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace corvantis::cache::detail
