#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::cache::detail {

// Where and why bytes are not well-formed UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to = 0;           // length of the valid prefix
  std::optional<std::size_t> error_len;  // bytes of the bad sequence; none when cut short
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string to_string() const;
};

// None when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing
// above U+10FFFF).
std::optional<Utf8Fault> check_utf8(std::string_view bytes);

}  // namespace corvantis::cache::detail
